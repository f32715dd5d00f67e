"""Package settings that the modules bind once, when they are loaded."""
import math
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

# Default bounds of a robot's "Joint Positions", inclusive, for every joint: two full turns, the
# travel of the preset arms' widest joints (radians; metres for linear joints).
PROP_MIN_JOINT_POSITIONS = -2 * math.pi
PROP_MAX_JOINT_POSITIONS = 2 * math.pi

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

# Bounds of the program steps' settings, inclusive. Candidate motions or target poses: at least one,
# and few enough to rank within a tick or so.
PROP_MIN_NUM_PROPOSALS = 1
PROP_MAX_NUM_PROPOSALS = 100000
# Termination criteria (their minima are 0): a minute of waiting at most, tolerances up to half a
# turn and a metre, far beyond any useful motion.
PROP_MAX_TIMEOUT_S = 60.0
PROP_MAX_COMPLETION_TIME_S = 60.0
PROP_MAX_JOINT_POS_TOL = math.pi  # rad | m
PROP_MAX_LIN_TOOL_POS_TOL_M = 1.0
PROP_MAX_ANG_TOOL_POS_TOL_RAD = math.pi
# A screw motion: up to a metre along the last axis either way, the sense of turning is its own
# setting, so revolutions are not negative.
PROP_MIN_DISPLACEMENT_M = -1.0
PROP_MAX_DISPLACEMENT_M = 1.0
PROP_MIN_REVOLUTIONS = 0.0
PROP_MAX_REVOLUTIONS = 100.0
# A cropped image: one pixel up to an 8K frame.
PROP_MIN_IMAGE_WIDTH_PX = 1
PROP_MAX_IMAGE_WIDTH_PX = 8192
PROP_MIN_IMAGE_HEIGHT_PX = 1
PROP_MAX_IMAGE_HEIGHT_PX = 8192

# How deep behaviours may nest in one program (the program itself is level 1). Deeper messages are
# refused, to be read and to be written: protobuf's parsers stop well before a thousand levels.
MAX_BEHAVIOR_DEPTH = 100
