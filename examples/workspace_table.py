"""Loads the workspace table examples/workspace_table.csv (a tray built of a box, a cylinder, a sphere,
a capsule and a mesh, with a task region on it) into a workspace beside a desk, prints what it made
and, when an X display is present, writes a picture of it.

    bash scripts/with_display.sh .venv/bin/python examples/workspace_table.py [picture.png]
"""
import os
import sys
import tempfile

import numpy as np

from halvorn.item import Desk
from halvorn.project import Project
from halvorn.viewer import WorkspaceViewer
from halvorn.visual import hasDisplay

HERE = os.path.dirname(os.path.abspath(__file__))


def load_table(workspace):
    """Adds the table's objects to workspace; the table's mesh files sit in its own folder."""
    workspace.loadHalvornTableCsv("workspace_table.csv", path=HERE)


def main(picture=None):
    project = Project()
    workspace = project.workspace()
    Desk(workspace, "desk")
    load_table(workspace)
    tray = workspace.getItem("tray")
    # Obstacles are collision shapes, hidden unless asked for; the shapes a table adds come after
    # the loader's own showObstacles, so they are shown here, now that they are there.
    tray.showObstacles(True)
    print("items:", workspace.getItems())
    print("tray obstacles:", [type(o.primitive).__name__ for o in tray.getObstacles()])
    print("tray surfaces:", [os.path.basename(s.mesh.filename) for s in tray.getSurfaces()])
    for name in workspace.getTaskRegions():
        pose = workspace.getTaskRegion(name).getTaskPose()
        print(f"task region {name}: task pose at {np.round(pose.position(), 3).tolist()}")
    if not hasDisplay():
        print("no X display: run under scripts/with_display.sh for the picture")
        return None
    picture = picture or os.path.join(tempfile.mkdtemp(prefix="halvorn-table-"), "workspace_table.png")
    # A close view of the tray (the desk would fill a picture fitted to the whole cell): the camera
    # is aimed by hand and kept.
    viewer = WorkspaceViewer(workspace, 800, 600, keep_camera=True)
    camera = viewer.getCamera()
    camera.SetFocalPoint(*tray.getBasePose().position() + [0.0, 0.0, 0.04])
    camera.SetPosition(*tray.getBasePose().position() + [0.35, -0.45, 0.4])
    viewer.setCamera(camera)
    viewer.snapshot(picture)
    print("picture:", picture)
    return picture


if __name__ == "__main__":
    main(*sys.argv[1:])
