"""halvorn visual demo: places a frame, one obstacle of each kind, a mesh, a trajectory and a point cloud,
and, when an X display is present, renders them off screen to a PNG whose path it prints.

    xvfb-run -a .venv/bin/python examples/visual_demo.py [picture.png]
"""
import math
import os
import sys
import tempfile

import numpy as np
from draxen.api import shape_pb2

from halvorn.material import Material
from halvorn.pose import Pose
from halvorn.visual import (VisualCoordinate, VisualGroup, VisualObstacle, VisualPointcloud, VisualSurface,
                            VisualTrajectory, hasDisplay, renderToPng)


def write_torus_obj(path, major=0.12, minor=0.04, rings=48, sides=24):
    """A torus in the x-y plane, as an OBJ file."""
    lines = []
    for i in range(rings):
        u = 2 * math.pi * i / rings
        for j in range(sides):
            v = 2 * math.pi * j / sides
            r = major + minor * math.cos(v)
            lines.append(f"v {r * math.cos(u):.6f} {r * math.sin(u):.6f} {minor * math.sin(v):.6f}")
    for i in range(rings):
        for j in range(sides):
            a = i * sides + j
            b = ((i + 1) % rings) * sides + j
            c = ((i + 1) % rings) * sides + (j + 1) % sides
            d = i * sides + (j + 1) % sides
            lines.append(f"f {a + 1} {b + 1} {c + 1} {d + 1}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def obstacle(kind, position, orientation=(0.0, 0.0, 0.0), **fields):
    config = shape_pb2.Obstacle()
    config.pose.position.x, config.pose.position.y, config.pose.position.z = position
    config.pose.orientation.x, config.pose.orientation.y, config.pose.orientation.z = orientation
    member = getattr(config.primitive, kind)
    if kind == "box":
        member.size.x, member.size.y, member.size.z = fields["size"]
    else:
        for name, value in fields.items():
            setattr(member, name, value)
    element = VisualObstacle()
    element._setConfig(config=config)
    # Obstacles are drawn 10 % opaque; a little more here so the picture shows them well.
    element._setBasicProperties(color_rgb=[0.9, 0.15, 0.1], opacity=0.45)
    return element


def build_scene(mesh_folder):
    """The elements of the demo cell, and the group that bounds them."""
    write_torus_obj(os.path.join(mesh_folder, "torus.obj"))
    gold = Material(name="gold", base_rgb=[1.0, 0.78, 0.34], metallic_coefficient=0.6, roughness_coefficient=0.3)
    surface_config = shape_pb2.Surface(material="gold")
    surface_config.mesh.filename = "torus.obj"
    surface_config.pose.position.z = 0.04
    torus = VisualSurface()
    torus._setConfig(config=surface_config, mesh_file_path=mesh_folder, materials={"gold": gold})
    torus.setPose(pose=Pose(position=[0.0, 0.0, 0.0], orientation=[0.0, 0.0, 0.3]))

    frame = VisualCoordinate(scale=0.2)
    frame.setPose(pose=Pose())

    obstacles = [
        obstacle("box", (0.35, 0.0, 0.06), size=(0.12, 0.2, 0.12)),
        obstacle("sphere", (0.0, 0.35, 0.08), radius=0.08),
        # the cylinder's axis is its frame's y axis: turned a quarter about x, it stands upright
        obstacle("cylinder", (-0.35, 0.0, 0.1), orientation=(math.pi / 2, 0.0, 0.0), radius=0.05, height=0.2),
        obstacle("capsule", (0.0, -0.35, 0.06), radius=0.05, height=0.15),
    ]

    angles = np.linspace(0, 2 * math.pi, 80)
    trajectory = VisualTrajectory(radius_m=0.006)
    trajectory.setPositions([[0.25 * math.cos(a), 0.25 * math.sin(a), 0.25 + 0.05 * math.sin(3 * a)] for a in angles])

    rng = np.random.default_rng(7)
    cloud = VisualPointcloud(width_m=0.008)
    cloud.setPoints(rng.normal([0.0, 0.0, 0.42], [0.05, 0.05, 0.02], size=(400, 3)))

    group = VisualGroup(elements=[frame, torus, *obstacles, trajectory, cloud])
    group.showBoundingBox(show=True)
    return group


def visual_demo(picture=None):
    """Builds the scene and renders it to `picture` (a PNG path; a temporary file by default) when a display
    is present. Returns the path written, or None without a display."""
    print("== Visual elements")
    with tempfile.TemporaryDirectory() as mesh_folder:
        group = build_scene(mesh_folder)
        names = ", ".join(type(e).__name__ for e in group.elements())
        print(f"elements: {names}")
        print("bounds of the group (m):", (np.round(group.getBounds(), 3) + 0.0).tolist())
        if not hasDisplay():
            print("no X display: run under xvfb-run for the picture")
            return None
        if picture is None:
            picture = os.path.join(tempfile.mkdtemp(prefix="halvorn-"), "visual_demo.png")
        renderToPng(group.elements(), picture, width=960, height=720)
    print("picture:", picture)
    return picture


if __name__ == "__main__":
    visual_demo(sys.argv[1] if len(sys.argv) > 1 else None)
