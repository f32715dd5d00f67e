"""Moving the trackball as a user's drag would."""
from halvorn.pose import Pose


def move_trackball(t, offset):
    vector = t._getTrackball().getPose().toVector()
    vector[:3] += offset
    t._getTrackball().setPose(pose=Pose.CreateFromVector(vector))
