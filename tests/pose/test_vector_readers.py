"""Every reader of a vector of numbers reads the items a sequence holds, whatever its len() says."""
import textwrap

import pytest

# (call, count the reader expects); `v` is the lying sequence.
READERS = [
    ("pose.Pose(position=v)", 3),
    ("pose.Pose(orientation=v)", 3),
    ("pose.Pose().setPosition(v)", 3),
    ("pose.Pose().setOrientation(v)", 3),
    ("setattr(pose.Pose(), '_pos_xyz', v)", 3),
    ("setattr(pose.Pose(), '_rot_xyz', v)", 3),
    ("pose.euler2orientation(v)", 3),
    ("pose.Pose._AnglesToAngleAndAxis(v)", 3),
    ("pose.Pose.CreateFromVector(v)", 6),
    ("pose.Pose().fromVector(v)", 6),
    ("conversions._vector3ToPb(v)", 3),
    ("conversions._colorRgbToPb(v)", 3),
    ("conversions._spatial3ToPb(v)", 6),
    ("visual.VisualObstacle()._createBox(v)", 3),
    ("visual.VisualPointcloud().setPoints([v])", 3),
    ("visual.VisualTrajectory().setPositions([v])", 3),
]


@pytest.mark.parametrize("call, count", READERS)
def test_a_sequence_whose_len_lies_is_refused(run_isolated, call, count):
    result = run_isolated(textwrap.dedent(f"""
        from halvorn import conversions, pose, visual
        for base in (list, tuple):
            for held in (0, 1, {count} + 1):
                class Liar(base):
                    def __len__(self):
                        return {count}
                v = Liar([0.5] * held)
                try:
                    {call}
                except AssertionError:
                    print("refused")
                else:
                    print("accepted", base.__name__, held)
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:-1] == ["refused"] * 6
