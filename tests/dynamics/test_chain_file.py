import json
import os
import stat

import pytest
from google.protobuf import json_format

from halvorn.dynamics import _Chain

TWO_BASES = '{"bodies": [{"name": "a"}, {"name": "b"}]}'
UNKNOWN_BODY = '{"bodies": [{"name": "a"}], "joints": [{"name": "j", "parent": "a", "child": "ghost"}]}'
CYCLE = ('{"bodies": [{"name": "a"}, {"name": "b"}, {"name": "c"}], "joints": ['
         '{"name": "j1", "parent": "b", "child": "c"}, {"name": "j2", "parent": "c", "child": "b"}]}')
MISSING_MESH = '{"bodies": [{"name": "a", "surfaces": [{"mesh": {"filename": "absent.stl"}}]}]}'


@pytest.fixture
def saved(mesh_folder, three_links, tmp_path):
    chain = _Chain(mesh_file_path=mesh_folder)
    chain._setConfig(config=three_links)
    path = str(tmp_path / "arm.zdf")
    chain.save(path)
    return chain, path


def test_save_then_load(saved, mesh_folder, three_links):
    chain, path = saved
    text = open(path).read()
    assert text == json_format.MessageToJson(three_links) and not text.endswith("\n")
    assert '"dof": "ROTARY_1DOF"' in text and '"baseRgb"' in text
    loaded = _Chain(mesh_file_path=mesh_folder)
    loaded.load(file=path)
    assert loaded._getConfig() == three_links
    assert list(loaded._links) == list(chain._links) and list(loaded._joints) == list(chain._joints)
    assert list(loaded.getPositions()) == [0, 0]


def test_state_is_not_saved(saved, tmp_path):
    chain, path = saved
    before = open(path).read()
    chain.setPositions([1, 2])
    chain.showObstacles(True)
    chain.save(path)
    assert open(path).read() == before


def test_extension_case_and_declared_names(mesh_folder, tmp_path):
    empty = _Chain(mesh_file_path=mesh_folder)
    upper = str(tmp_path / "EMPTY.ZDF")
    empty.save(upper)
    assert open(upper).read() == "{}"
    loaded = _Chain(mesh_file_path=mesh_folder)
    loaded.load(file=upper)
    assert loaded._getBaseLink() is None and loaded._links == {}
    declared = tmp_path / "declared.zdf"
    declared.write_text('{"materials": [{"name": "m", "base_rgb": {"red": 1}}], "bodies": [{"name": "a"}]}')
    loaded.load(file=str(declared))
    assert loaded._materials["m"].base_rgb[0] == 1
    loaded.save(str(declared))
    assert '"baseRgb"' in declared.read_text()


@pytest.mark.parametrize("text, error, message", [
    ("{", json_format.ParseError, None),
    ("not json at all", json_format.ParseError, None),
    ('{"bodies": [{"name": "a", "colour": 1}]}', json_format.ParseError, "colour"),
    ('{"bodies": "a"}', json_format.ParseError, None),
    (TWO_BASES, RuntimeError, "Multiple base links not supported"),
    (UNKNOWN_BODY, KeyError, "ghost"),
    (CYCLE, RuntimeError, "cycle"),
    (MISSING_MESH, ValueError, "absent.stl"),
])
def test_bad_chain_file(saved, tmp_path, three_links, text, error, message):
    chain, _ = saved
    bad = tmp_path / "bad.zdf"
    bad.write_text(text)
    with pytest.raises(error, match=message):
        chain.load(file=str(bad))
    assert chain._getConfig() is three_links and list(chain._links) == ["b1", "b2", "b3"]


DAMAGED = {
    "an array": b"[]",
    "a number": b"5",
    "null": b"null",
    "an array for a body": b'{"bodies": [[]]}',
    "an array for an inertia": b'{"bodies": [{"name": "a", "inertia": []}]}',
    "deep nesting": b"[" * 100000 + b"]" * 100000,
    "deep nesting inside": b'{"bodies": ' + b"[" * 100000 + b"]" * 100000 + b"}",
    "bytes that are not UTF-8": b'{"bodies": [{"name": "\xff"}]}',
}


@pytest.mark.parametrize("content", DAMAGED.values(), ids=DAMAGED.keys())
def test_a_damaged_file_is_a_parse_error_naming_it(saved, tmp_path, three_links, content):
    chain, _ = saved
    bad = tmp_path / "bad.zdf"
    bad.write_bytes(content)
    with pytest.raises(json_format.ParseError, match="bad.zdf"):
        chain.load(file=str(bad))
    assert chain._getConfig() is three_links and list(chain._links) == ["b1", "b2", "b3"]


@pytest.mark.parametrize("name", ["missing.zdf", "chain.json"])
def test_load_asserts_existence_and_extension(saved, tmp_path, name):
    chain, path = saved
    (tmp_path / "chain.json").write_text("{}")
    with pytest.raises(AssertionError):
        chain.load(file=str(tmp_path / name))


def test_save_is_atomic_and_keeps_the_mode(saved, tmp_path):
    chain, path = saved
    os.chmod(path, 0o640)
    chain.save(path)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    with pytest.raises(AssertionError):
        chain.save(str(tmp_path / "arm.json"))
    with pytest.raises(FileNotFoundError):
        chain.save(str(tmp_path / "no" / "folder.zdf"))
    assert sorted(os.listdir(tmp_path)) == ["arm.zdf", "cube.obj"]
    json.loads(open(path).read())


@pytest.mark.parametrize("link", ["relative", "absolute", "through another link", "to no file yet"])
def test_save_through_a_link_replaces_its_target(saved, tmp_path, link):
    chain, path = saved
    real = tmp_path / "real"
    real.mkdir()
    target = real / "arm.zdf"
    if link != "to no file yet":
        target.write_text("old")
        os.chmod(target, 0o600)
    shown = tmp_path / "shown.zdf"
    if link == "relative":
        os.symlink("real/arm.zdf", shown)
    elif link == "through another link":
        os.symlink(target, real / "hop.zdf")
        os.symlink("real/hop.zdf", shown)
    else:
        os.symlink(target, shown)
    chain.save(str(shown))
    assert os.path.islink(shown)
    assert target.read_text() == open(path).read()
    mask = os.umask(0)
    os.umask(mask)
    assert stat.S_IMODE(os.stat(target).st_mode) == (0o666 & ~mask if link == "to no file yet" else 0o600)
    assert sorted(os.listdir(real)) == sorted(["arm.zdf"] + (["hop.zdf"] if link == "through another link" else []))
    assert sorted(os.listdir(tmp_path)) == ["arm.zdf", "cube.obj", "real", "shown.zdf"]


@pytest.mark.parametrize("stem", ["a" * 246, "b" * 251, "ü" * 125 + "c"], ids=["250", "255", "255-utf8"])
def test_a_file_of_the_longest_name_saves_and_loads(saved, mesh_folder, three_links, tmp_path, stem):
    chain, _ = saved
    folder = tmp_path / "long"
    folder.mkdir()
    path = folder / f"{stem}.zdf"
    assert len(os.fsencode(path.name)) in (250, 255)
    chain.save(str(path))
    chain.save(str(path))  # replacing it works as well
    loaded = _Chain(mesh_file_path=mesh_folder)
    loaded.load(file=str(path))
    assert loaded._getConfig() == three_links and os.listdir(folder) == [path.name]


def test_save_through_a_link_loop_raises(saved, tmp_path):
    chain, _ = saved
    os.symlink("b.zdf", tmp_path / "a.zdf")
    os.symlink("a.zdf", tmp_path / "b.zdf")
    with pytest.raises(OSError, match="a.zdf"):
        chain.save(str(tmp_path / "a.zdf"))
    assert os.readlink(tmp_path / "a.zdf") == "b.zdf"
