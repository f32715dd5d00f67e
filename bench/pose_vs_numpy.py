"""Times halvorn's Pose against the same formulas written with numpy and transforms3d, side by side.

Run: .venv/bin/python bench/pose_vs_numpy.py
"""
import timeit

import numpy as np
from transforms3d.axangles import axangle2mat, mat2axangle

from halvorn.pose import Pose


class NumpyPose:
    """The pure-Python formulation: two arrays, rotation matrix through transforms3d on demand."""

    def __init__(self, position=(0, 0, 0), orientation=(0, 0, 0)):
        self._pos_xyz = np.array(position, dtype=float)
        self._rot_xyz = np.array(orientation, dtype=float)

    def rotation(self):
        angle = np.linalg.norm(self._rot_xyz)
        axis = self._rot_xyz / angle if angle > 1e-12 else np.array([0.0, 0.0, 1.0])
        return axangle2mat(axis, angle)

    def _setRotation(self, mat):
        axis, angle = mat2axangle(np.array(mat))
        self._rot_xyz = angle * axis

    def __matmul__(self, other):
        ra = self.rotation()
        c = NumpyPose()
        c._setRotation(ra @ other.rotation())
        c._pos_xyz = ra @ other._pos_xyz + self._pos_xyz
        return c

    def __sub__(self, other):
        d = NumpyPose(self._pos_xyz - other._pos_xyz)
        d._setRotation(self.rotation() @ other.rotation().T)
        return d

    def inverse(self):
        rt = self.rotation().T
        i = NumpyPose()
        i._setRotation(rt)
        i._pos_xyz = -rt @ self._pos_xyz
        return i

    def toVector(self):
        u = np.zeros(6)
        u[:3] = self._pos_xyz
        u[3:] = self._rot_xyz
        return u


def best_ns(stmt, namespace, number):
    return min(timeit.repeat(stmt, globals=namespace, number=number, repeat=5)) / number * 1e9


def main():
    pa, pb = [0.1, -0.2, 0.3], [-0.5, 0.25, 0.8]
    ra, rb = [0.4, -0.7, 1.1], [-1.3, 0.2, 0.6]
    ours = {"Pose": Pose, "a": Pose(pa, ra), "b": Pose(pb, rb), "pa": pa, "ra": ra}
    theirs = {"Pose": NumpyPose, "a": NumpyPose(pa, ra), "b": NumpyPose(pb, rb), "pa": pa, "ra": ra}
    np.testing.assert_allclose((ours["a"] @ ours["b"]).rotation(), (theirs["a"] @ theirs["b"]).rotation(), atol=1e-12)
    print(f"{'operation':<14}{'halvorn ns':>12}{'numpy+t3d ns':>15}{'speed-up':>10}")
    for stmt in ("Pose()", "Pose(pa, ra)", "a @ b", "a - b", "a.inverse()", "a.rotation()", "a.toVector()"):
        t_ours = best_ns(stmt, ours, 20000)
        t_theirs = best_ns(stmt, theirs, 2000)
        print(f"{stmt:<14}{t_ours:>12.0f}{t_theirs:>15.0f}{t_theirs / t_ours:>9.1f}x")


if __name__ == "__main__":
    main()
