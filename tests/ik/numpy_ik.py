"""The solver written in numpy over the Python objects, as a pure-Python implementation would write
it: every iteration writes the robot's positions, reads the tool pose, takes the Jacobian of the
pose error from 2n writes and reads, and steps through numpy's SVD. The oracle of the tests and the
baseline of bench/ik_vs_numpy.py."""
import logging

import numpy as np

DU = 0.001
SINGULAR = "Kinematics are singular, try moving the target pose or adjusting the robot joint positions"


def error_jacobian(robot, tool, q):
    """Columns (p(q + du e_i) - p(q - du e_i)) / 2du over the rotation vector of R+ R-^T / 2du: the
    pose difference of the two evaluations."""
    columns = []
    for i in range(len(q)):
        plus = np.array(q, dtype=float)
        plus[i] += DU
        robot.setPositions(positions=plus, sync_effector=False)
        a = tool.getToolPose()
        minus = np.array(q, dtype=float)
        minus[i] -= DU
        robot.setPositions(positions=minus, sync_effector=False)
        b = tool.getToolPose()
        columns.append((a - b).toVector() / 2.0 / DU)
    robot.setPositions(positions=q)
    return np.array(columns, dtype=float).reshape(len(q), 6).T


def damped_step(J, error, gain, damping, singular_tol):
    """The update gain V diag(1 / S') U^T e with S' = (S^2 + damping^2) / S, or None when singular."""
    U, S, Vh = np.linalg.svd(J, full_matrices=False)
    if np.any(S == 0.0):
        return None
    S = (S ** 2 + damping ** 2) / S
    if S.size and np.min(S) < singular_tol:
        return None
    return ((gain * Vh.T) @ np.diag(1.0 / S)) @ U.T @ error


class NumpyInverseKinematics:
    def __init__(self, robot, tool, max_iter=250, gain=0.2, damping=0.1, tol=0.001, singular_tol=0.001,
                 error_clamp=0.25):
        self._robot = robot
        self._tool = robot.getToolFrame(name=tool)
        self._max_iter = max_iter
        self._gain = gain
        self._damping = damping
        self._tol = tol
        self._singular_tol = singular_tol
        self._error_clamp = error_clamp
        self.iterations = 0

    def _clamp(self, error):
        en = np.linalg.norm(error)
        if en <= self._error_clamp:
            return error
        return self._error_clamp * error / en

    def solve(self, target, seed_positions=()):
        seed = np.asarray(seed_positions, dtype=float)
        if not (np.all(np.isfinite(target.toVector())) and np.all(np.isfinite(seed))):
            raise ValueError("non-finite input")
        u = self._robot.getPositions()
        positions = np.array(u, dtype=float)
        if len(seed) == self._robot.getNumDofs():
            positions = np.array(seed, dtype=float)
        if self._max_iter < 1:
            return positions
        try:
            for i in range(self._max_iter):
                self._robot.setPositions(positions=positions)
                error = self._clamp((target - self._tool.getToolPose()).toVector())
                J = error_jacobian(self._robot, self._tool, positions)
                update = damped_step(J, error, self._gain, self._damping, self._singular_tol)
                if update is None:
                    raise RuntimeError(SINGULAR)
                positions += update
                if np.max(np.abs(error)) <= self._tol:
                    break
        except BaseException:
            self._robot.setPositions(positions=u)
            raise
        self.iterations = i + 1
        max_error = np.max(np.abs(error))
        logging.debug("Max iter " + str(i) + ", max error " + str(max_error))
        if self._max_iter > 1 and not max_error <= self._tol:
            logging.warning(f"Inverse kinematics did not converge in {self._max_iter} iterations, "
                            f"max error {max_error} above tol {self._tol}")
        self._robot.setPositions(positions=u)
        return positions
