"""A custom item's walks over its children and its lists call Python code (overrides of the entries'
own methods) that may detach every other entry and drop the last reference to it. Each walk asks
every entry listed when it starts, once and in order. Each case runs in its own interpreter: before
the walks took a copy they skipped entries and read freed memory, or crashed."""
import pytest

COUNT = 64

PRELUDE = """
import gc, sys
from halvorn.item import CustomItem
from halvorn.material import Material
from halvorn.shape import Box, Mesh, Obstacle, Surface
from halvorn.workspace import Workspace

asked = []
armed = False

class Detaching:
    '''Records the walk's calls once armed; the first entry asked detaches all the others.'''
    def _ask(self):
        global armed
        if not armed:
            return
        asked.append(self.tag)
        if self.tag == 0:
            walked = getattr(item, {walked!r})
            del walked[1:]
            gc.collect()

    def showSurfaces(self, show):
        self._ask()
        super().showSurfaces(show=show)

    def showObstacles(self, show):
        self._ask()
        super().showObstacles(show=show)

    def getSurfacesVisible(self):
        self._ask()
        return True

    def getObstaclesVisible(self):
        self._ask()
        return True

    def _getConfig(self):
        self._ask()
        return super()._getConfig()

    def _setParentLink(self, link):
        self._ask()
        super()._setParentLink(link=link)

class DetachingSurface(Detaching, Surface):
    pass

class DetachingObstacle(Detaching, Obstacle):
    pass

with open({mesh_file!r}, "w") as f:
    f.write("v 0 0 0\\nv 0.1 0 0\\nv 0 0.1 0\\nf 1 2 3\\n")
item = CustomItem(workspace=Workspace(), name="crate")
material = Material(name="wood")
for tag in range({count}):
    entry = (DetachingSurface(mesh=Mesh(filename={mesh_file!r}), material=material) if {kind!r} == "surface"
             else DetachingObstacle(primitive=Box(x=0.1)))
    entry.tag = tag
    # held by the walked list alone, so detaching it frees it
    if {walked!r} == "_children":
        item._addChild(child=entry, parent_link=item._getBaseLink())
    else:
        getattr(item, {walked!r}).append(entry)
del entry
armed = True
result = item.{call}
armed = False
gc.collect()
print(asked == list(range({count})), len(asked), asked[:3], result)
"""

# (call, the list its walk goes over, the kind of entry it holds, what the call returns)
WALKS = [
    ("showSurfaces(show=False)", "_children", "surface", "None"),
    ("showObstacles(show=True)", "_children", "obstacle", "None"),
    ("getSurfacesVisible()", "_children", "surface", "True"),
    ("getObstaclesVisible()", "_children", "obstacle", "True"),
    ("_resetItem()", "_children", "obstacle", "None"),  # moves what it adopted to the new base link
    ("_getConfig().body.surfaces.__len__()", "_surfaces", "surface", str(COUNT)),
    ("_getConfig().body.obstacles.__len__()", "_obstacles", "obstacle", str(COUNT)),
]


@pytest.mark.parametrize("call, walked, kind, result", WALKS)
def test_a_walk_asks_every_entry_listed_when_it_starts(run_isolated, tmp_path, call, walked, kind, result):
    code = PRELUDE.format(walked=walked, kind=kind, call=call, count=COUNT, mesh_file=str(tmp_path / "tri.obj"))
    done = run_isolated(code)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["True", str(COUNT), "[0,", "1,", "2]", result]
