"""Package settings that the modules bind once, when they are loaded."""
import os

# A rotation vector whose norm is at most this turns about z (the axis of a zero vector is undefined).
# Kept tiny so that rule never moves a rotation by a measurable amount.
SMALL_ANGLE_TOL = 1e-12

# Larger than any coordinate a drawn element can have: the inverted box [L, -L, ...] never widens a union.
LARGE_FLOAT = 1e30

# The preset models' chain description files and meshes.
RESOURCE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "resources")
# A mesh file name containing this marker is looked up under RESOURCE_PATH (the marker removed).
RESOURCE_PREFIX = "halvorn://"

# File extensions, lower case: names are compared after lower-casing.
HV_OBJECT_FILE_EXT = ".zdf"
HV_PROJECT_FILE_EXT = ".zpj"

# Bounds of a depth camera's settings, inclusive. Frame rates span the streams the modelled RealSense
# devices offer (down to a few frames a second, up to 848x100 depth at 300 fps). A depth image holds
# 16-bit values in the devices' default unit of 1 mm, so no depth beyond 65.535 m can be reported.
PROP_MIN_FPS = 1
PROP_MAX_FPS = 300
PROP_MIN_DEPTH_M = 0.0
PROP_MAX_DEPTH_M = 65.535

# Bounds of the motion limits, inclusive and element by element. A move lasts each joint's
# displacement divided by its velocity limit, so that limit stays above 0. Tool limits default to
# zeros (none set), which must load back, so their minima are 0. The maxima lie above what the
# modelled arms allow (joints up to about 3.2 rad/s and 40 rad/s^2, the tool up to a few m/s).
PROP_MIN_JOINT_VELOCITY_LIM = 1e-3  # rad/s | m/s
PROP_MAX_JOINT_VELOCITY_LIM = 10.0
PROP_MIN_JOINT_ACCEL_LIM = 1e-3  # rad/s^2 | m/s^2
PROP_MAX_JOINT_ACCEL_LIM = 100.0
PROP_MIN_TOOL_VELOCITY_LIM = 0.0  # m/s, rad/s
PROP_MAX_TOOL_VELOCITY_LIM = 10.0
PROP_MIN_TOOL_ACCEL_LIM = 0.0  # m/s^2, rad/s^2
PROP_MAX_TOOL_ACCEL_LIM = 100.0

# Most iterations a repeat routine may be set to run per pass.
PROP_MAX_REPETITIONS = 1000000

# How deep behaviours may nest in one program (the program itself is level 1). Deeper messages are
# refused, to be read and to be written: protobuf's parsers stop well before a thousand levels.
MAX_BEHAVIOR_DEPTH = 100
