"""Chain messages and a numpy oracle for the chain tests."""
import numpy as np
from draxen.api import dynamics_pb2


def add_body(chain, name, surfaces=0, obstacles=0, material=""):
    body = chain.bodies.add(name=name)
    for _ in range(surfaces):
        surface = body.surfaces.add(material=material)
        surface.mesh.filename = "cube.obj"
    for _ in range(obstacles):
        body.obstacles.add().primitive.box.size.x = 0.2
    return body


def add_joint(chain, name, parent, child, dof=dynamics_pb2.ROTARY_1DOF, axis=(0, 0, 1), position=(0, 0, 0),
              orientation=(0, 0, 0)):
    joint = chain.joints.add(name=name, parent=parent, child=child, dof=dof)
    joint.axis.x, joint.axis.y, joint.axis.z = axis
    joint.pose.position.x, joint.pose.position.y, joint.pose.position.z = position
    joint.pose.orientation.x, joint.pose.orientation.y, joint.pose.orientation.z = orientation
    return joint


def rotation(rotvec):
    """Rotation matrix of a rotation vector (Rodrigues), the oracle of the tests."""
    angle = np.linalg.norm(rotvec)
    if angle < 1e-15:
        return np.eye(3)
    k = np.asarray(rotvec) / angle
    kx = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + np.sin(angle) * kx + (1 - np.cos(angle)) * kx @ kx


def homogeneous(position, rotvec):
    t = np.eye(4)
    t[:3, :3] = rotation(rotvec)
    t[:3, 3] = position
    return t
