"""Shape records: collision primitives, meshes, and the obstacles and surfaces that custom items carry.

`Box`, `Sphere`, `Cylinder`, `Capsule` and `Mesh` are plain records that turn into their
`shape_pb2` messages. `Obstacle` (a primitive at a pose) and `Surface` (a mesh at a pose, with a
material) are entities: each owns a one-link chain that draws it, so an item can adopt it as a
child entity, hang it under its own base link and show, hide, print and delete it like any other.
"""
import os
from dataclasses import dataclass
from typing import Optional, Union

from draxen.api import dynamics_pb2, shape_pb2
from halvorn.conversions import _pbToPose3, _pose3ToPb
from halvorn.entity import Entity
from halvorn.material import Material
from halvorn.pose import Pose


@dataclass
class Box:
    """A box of edge lengths x, y and z (m), centred on its frame."""
    x: float = 0.0
    y: float = 0.0
    z: float = 0.0

    def _getConfig(self) -> shape_pb2.Box:
        message = shape_pb2.Box()
        message.size.x, message.size.y, message.size.z = float(self.x), float(self.y), float(self.z)
        return message


@dataclass
class Sphere:
    """A sphere of the given radius (m)."""
    radius: float = 0.0

    def _getConfig(self) -> shape_pb2.Sphere:
        return shape_pb2.Sphere(radius=float(self.radius))


@dataclass
class Cylinder:
    """A cylinder of the given radius and height (m)."""
    radius: float = 0.0
    height: float = 0.0

    def _getConfig(self) -> shape_pb2.Cylinder:
        return shape_pb2.Cylinder(radius=float(self.radius), height=float(self.height))


@dataclass
class Capsule:
    """A capsule: a cylinder of the given radius and height (m) with a half sphere on each end."""
    radius: float = 0.0
    height: float = 0.0

    def _getConfig(self) -> shape_pb2.Capsule:
        return shape_pb2.Capsule(radius=float(self.radius), height=float(self.height))


@dataclass
class Mesh:
    """A mesh file (OBJ, PLY or STL) drawn at the given scale (0 or less keeps the file's size).
    The file name may be a path object (pathlib.Path); the message holds its text."""
    filename: Union[str, "os.PathLike[str]"] = ""
    scale: float = 1.0

    def _getConfig(self) -> shape_pb2.Mesh:
        filename = os.fspath(self.filename) if isinstance(self.filename, os.PathLike) else self.filename
        return shape_pb2.Mesh(filename=str(filename), scale=float(self.scale))


Primitive = Union[Box, Sphere, Cylinder, Capsule]

# The member of shape_pb2.Primitive that each record fills, in the order a message is read.
_PRIMITIVE_FIELDS = (("box", Box), ("sphere", Sphere), ("cylinder", Cylinder), ("capsule", Capsule))


def _primitiveFromConfig(message: shape_pb2.Primitive) -> Optional[Primitive]:
    """The record of the first member that is set, None when none is."""
    for field, record in _PRIMITIVE_FIELDS:
        if message.HasField(field):
            member = getattr(message, field)
            if record is Box:
                return Box(x=member.size.x, y=member.size.y, z=member.size.z)
            return record(**{name: getattr(member, name) for name in record.__dataclass_fields__})
    return None


class _Shape(Entity):
    """An entity whose one-link chain draws one shape message; rebuilt whenever the shape changes."""

    def _bodyMessage(self) -> dynamics_pb2.Body:
        raise NotImplementedError

    def _chainMessage(self) -> dynamics_pb2.Chain:
        chain = dynamics_pb2.Chain()
        chain.bodies.append(self._bodyMessage())
        return chain

    def _resetChain(self) -> None:
        self._chain._setConfig(config=self._chainMessage())

    def _rebuild(self, **values) -> None:
        """Takes the new values, rebuilds the chain, and keeps where and how it was shown.

        The values are taken only once the chain accepted them, so a failed rebuild changes nothing.
        """
        old_values = {name: getattr(self, name) for name in values}
        old_base = self._getBaseLink()
        parent_link = None if old_base is None else old_base.parent()
        surfaces, obstacles = self.getSurfacesVisible(), self.getObstaclesVisible()
        vars(self).update(values)
        try:
            self._resetChain()
        except BaseException:
            vars(self).update(old_values)
            raise
        if parent_link is not None:
            parent_link.removeChild(link=old_base)
            self._setParentLink(link=parent_link)
        self._getBaseLink().getJoint().setBasePose(pose=self.getBasePose())
        self.showSurfaces(show=surfaces)
        self.showObstacles(show=obstacles)


class Obstacle(_Shape):
    """A collision primitive at a pose relative to the link it hangs under; drawn hidden at first."""

    def __init__(self, primitive: Optional[Primitive] = None, pose: Optional[Pose] = None,
                 name: str = "obstacle") -> None:
        self.primitive = primitive
        self.pose = Pose() if pose is None else pose
        super().__init__(name=name)

    def _getConfig(self) -> shape_pb2.Obstacle:
        message = shape_pb2.Obstacle()
        message.pose.CopyFrom(_pose3ToPb(self.pose))
        if self.primitive is not None:
            for field, record in _PRIMITIVE_FIELDS:
                if isinstance(self.primitive, record):
                    getattr(message.primitive, field).CopyFrom(self.primitive._getConfig())
                    break
            else:
                raise TypeError(f"Unsupported primitive: {self.primitive!r}")
        return message

    def _setConfig(self, config: shape_pb2.Obstacle) -> None:
        self._rebuild(primitive=_primitiveFromConfig(config.primitive), pose=_pbToPose3(config.pose))

    def _bodyMessage(self) -> dynamics_pb2.Body:
        body = dynamics_pb2.Body(name=f"{self.name()}-base")
        body.obstacles.append(self._getConfig())
        return body


class Surface(_Shape):
    """A mesh with a material at a pose relative to the link it hangs under."""

    def __init__(self, mesh: Optional[Mesh] = None, pose: Optional[Pose] = None,
                 material: Optional[Material] = None, name: str = "surface") -> None:
        self.mesh = Mesh() if mesh is None else mesh
        self.pose = Pose() if pose is None else pose
        self.material = Material() if material is None else material
        super().__init__(name=name)

    def _getConfig(self) -> shape_pb2.Surface:
        message = shape_pb2.Surface(material=self.material.name)
        message.pose.CopyFrom(_pose3ToPb(self.pose))
        message.mesh.CopyFrom(self.mesh._getConfig())
        return message

    def _setConfig(self, config: shape_pb2.Surface) -> None:
        """Takes the mesh and the pose of the message; the surface keeps its own material."""
        self._rebuild(mesh=Mesh(filename=config.mesh.filename, scale=config.mesh.scale),
                      pose=_pbToPose3(config.pose))

    def _bodyMessage(self) -> dynamics_pb2.Body:
        body = dynamics_pb2.Body(name=f"{self.name()}-base")
        body.materials.append(self.material._getConfig())
        body.surfaces.append(self._getConfig())
        return body
