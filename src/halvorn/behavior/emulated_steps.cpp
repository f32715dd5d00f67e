// Steps that carry configuration only: a run emulates them with the default hooks of Action (the
// starting tick logs "Emulating behavior '<name>'", the next one succeeds) and reads none of their
// settings, so names of objects that exist nowhere are no error.
#include <array>

#include "behavior/step.h"

namespace halvorn::behavior {
namespace {

// defineStep takes a settings table as a template argument, so a step that has nothing to set
// still needs one, and an empty table serves them all.
constexpr std::array<Setting, 0> kNoSettings = {};

// The import runs when a default is asked for, not when the tables are built. A constexpr table
// cannot hold a Python object, so it holds a function that fetches one.
py::object corner(const char* name) {
  return py::module_::import("halvorn.task").attr("TaskRegion").attr("Corner").attr(name);
}
// One function for each corner, because constant() is given a function to call and has no place
// for the corner's name as an argument. As the crop's defaults, taken from top left to top right,
// bottom right and bottom left, the x and y signs run (+,+), (+,-), (-,-), (-,+). Neighbours
// differ in one sign only, also from last to first, so the outline follows the sides of the face
// and does not cross itself. Swapping two neighbouring entries would make it cross.
py::object plusXplusY() { return corner("POSX_POSY_POSZ"); }
py::object plusXminusY() { return corner("POSX_NEGY_POSZ"); }
py::object minusXminusY() { return corner("NEGX_NEGY_POSZ"); }
py::object minusXplusY() { return corner("NEGX_POSY_POSZ"); }

// The camera is converted to text, while the markers are kept as given, so a value that is not a
// list is stored too. The empty default list is new for each step, and filling it in one step does
// not change another.
constexpr std::array<Setting, 2> kCalibrate = {{
    nameSetting("camera", "Camera", kCameras, Stored::kText),
    {"markers", "Markers", SettingType::kNames, freshEach(emptyList, "[]"), Stored::kAsGiven, "", nullptr, nullptr,
     kFiducials},
}};

// The corners default to the +z face of the region's box, taken in turn around it.
constexpr std::array<Setting, 9> kCrop = {{
    nameSetting("camera", "Camera", kCameras, Stored::kText),
    {"source_id", "Image Source ID", SettingType::kText, constant(noText), Stored::kText},
    nameSetting("task_region", "Task Region", kTaskRegions, Stored::kText),
    {"top_left_corner", "Top Left Corner", SettingType::kCorner, constant(plusXplusY, "TaskRegion.Corner.POSX_POSY_POSZ")},
    {"top_right_corner", "Top Right Corner", SettingType::kCorner, constant(plusXminusY, "TaskRegion.Corner.POSX_NEGY_POSZ")},
    {"bot_right_corner", "Bottom Right Corner", SettingType::kCorner,
     constant(minusXminusY, "TaskRegion.Corner.NEGX_NEGY_POSZ")},
    {"bot_left_corner", "Bottom Left Corner", SettingType::kCorner, constant(minusXplusY, "TaskRegion.Corner.NEGX_POSY_POSZ")},
    {"width", "Width", SettingType::kWhole, constant(whole<160>), Stored::kWhole, "px", "PROP_MIN_IMAGE_WIDTH_PX",
     "PROP_MAX_IMAGE_WIDTH_PX"},
    {"height", "Height", SettingType::kWhole, constant(whole<160>), Stored::kWhole, "px", "PROP_MIN_IMAGE_HEIGHT_PX",
     "PROP_MAX_IMAGE_HEIGHT_PX"},
}};

const Setting kTermination = {"termination", "Termination Criteria", SettingType::kCriteria,
                              freshEach(newCriteria, "TerminationCriteria()")};

// "Displacement" and "Revolutions" are real settings that start from the whole number 0 and are
// stored as given, so nothing is converted to a float on the way in. The sense of turning has a
// flag of its own instead of resting on the sign of the revolutions.
constexpr std::array<Setting, 7> kScrew = {{
    nameSetting("robot", "Robot", kRobots),
    nameSetting("tool", "Tool", kToolFrames),
    {"displacement", "Displacement", SettingType::kReal, constant(whole<0>), Stored::kAsGiven, "m", "PROP_MIN_DISPLACEMENT_M",
     "PROP_MAX_DISPLACEMENT_M"},
    {"num_rotations", "Revolutions", SettingType::kReal, constant(whole<0>), Stored::kAsGiven, "rev", "PROP_MIN_REVOLUTIONS",
     "PROP_MAX_REVOLUTIONS"},
    {"clockwise", "Clockwise", SettingType::kFlag, constant(no)},
    nameSetting("motion_limits", "Motion Limits", kMotionLimits),
    kTermination,
}};

constexpr std::array<Setting, 4> kGenerate = {{
    nameSetting("robot", "Robot", kRobots),
    nameSetting("tool", "Tool", kToolFrames),
    {"num_proposals", "Number of Proposals", SettingType::kWhole, constant(whole<250>), Stored::kAsGiven, "",
     "PROP_MIN_NUM_PROPOSALS", "PROP_MAX_NUM_PROPOSALS"},
    nameSetting("target_generator", "Target Generator", kTargetGenerators),
}};

// Used by the starting step alone; ShutdownController takes the empty table and so names neither
// robot nor tool.
constexpr std::array<Setting, 2> kController = {{
    nameSetting("robot", "Robot", kRobots),
    nameSetting("tool", "Tool", kToolFrames),
}};

// The description is not passed through str(), unlike the crop's source id: the number 5 stays a
// number here and becomes "5" there.
constexpr std::array<Setting, 1> kRecording = {{
    {"description", "Description", SettingType::kText, constant(noText)},
}};

constexpr const char* kNoArguments = "A step of project called name.";
// A documentation text, not the storage mode Stored::kAsGiven of the tables above. It suits a step
// only while none of its settings is converted; the calibration and crop steps convert some and
// carry their own texts.
constexpr const char* kAsGiven = "A step of project called name; every setting is stored as given, unchecked.";

}  // namespace

// No step here adds a hook after defineStep, which is what leaves it with Action's defaults.
// Chaining a .def of "_onStart", as cell_steps.cpp does, would replace the emulated start with
// real work.
void bindPerceptionSteps(py::module_& m) {
  defineStep<InitializePerception, kNoSettings, shown::execution_pb2::InitializePerception>(
      m, "InitializePerception", "initialize_perception", "Marks where a program starts perception.", kNoArguments);
  defineStep<ShutdownPerception, kNoSettings, shown::execution_pb2::ShutdownPerception>(
      m, "ShutdownPerception", "shutdown_perception", "Marks where a program stops perception.", kNoArguments);
  // Because the camera goes through str(), None is stored as the text "None" and raises no error.
  defineStep<CalibrateCameraFromMarkers, kCalibrate, shown::execution_pb2::CalibrateCameraFromMarkers>(
      m, "CalibrateCameraFromMarkers", "calibrate_camera_from_markers",
      "Calibrates a camera of the cell (\"Camera\") against fiducial markers (\"Markers\", a list of names).",
      "A step of project called name; camera is stored as str() of it, markers as given (a new empty list by "
      "default), unchecked.");
  defineStep<RecordImages, kNoSettings, shown::execution_pb2::RecordImages>(
      m, "RecordImages", "record_images", "Marks where a program records images.", kNoArguments);
  // int() decides what is accepted as a size: "320" is stored as 320, "wide" raises ValueError,
  // and 0 is stored although the settings name a minimum.
  defineStep<PerspectiveCropImage, kCrop, shown::execution_pb2::PerspectiveCropImage>(
      m, "PerspectiveCropImage", "perspective_crop_image",
      "Crops an image of a camera's source to the quadrilateral that four corners of a task region's box make in it, "
      "warped to \"Width\" x \"Height\" pixels.",
      "A step of project called name; camera, source_id and task_region are stored as str() of them, width and "
      "height as int() (its error for a value that does not convert), the corners as given; nothing is "
      "range-checked.");
}

// The member strings, such as "screw_along_last_axis", have to match the list in behaviors() in
// config.cpp, which saving and loading go by.
void bindMotionSteps(py::module_& m) {
  // Criteria passed to two steps are one object held by both, so a change made through one step
  // shows in the other. Only the default gives each step its own.
  defineStep<ScrewAlongLastAxis, kScrew, shown::execution_pb2::ScrewAlongLastAxis>(
      m, "ScrewAlongLastAxis", "screw_along_last_axis",
      "Screws a robot's tool along its last axis: \"Displacement\" metres while turning \"Revolutions\" turns in the "
      "sense of \"Clockwise\", within the named motion limits, until the termination criteria hold.",
      "A step of project called name; every setting is stored as given, unchecked (new TerminationCriteria by "
      "default; criteria passed in are held themselves).");
  defineStep<GenerateTargetPoses, kGenerate, shown::execution_pb2::GenerateTargetPoses>(
      m, "GenerateTargetPoses", "generate_target_poses",
      "Proposes \"Number of Proposals\" target poses of a robot's tool from one target generator.", kAsGiven);
  defineStep<InitializeController, kController, shown::execution_pb2::InitializeController>(
      m, "InitializeController", "initialize_controller", "Starts the controller of a robot and its tool frame.",
      kAsGiven);
  // Takes no robot, so its configuration does not tell which controller an earlier
  // InitializeController started.
  defineStep<ShutdownController, kNoSettings, shown::execution_pb2::ShutdownController>(
      m, "ShutdownController", "shutdown_controller", "Stops the robot controller.", kNoArguments);
}

// The two steps are independent: nothing links a stop to its start, and the stop carries no
// description of the recording it ends.
void bindRecordingSteps(py::module_& m) {
  defineStep<StartRecordingData, kRecording, shown::execution_pb2::StartRecordingData>(
      m, "StartRecordingData", "start_recording_data", "Starts recording data under a free \"Description\".", kAsGiven);
  defineStep<StopRecordingData, kNoSettings, shown::execution_pb2::StopRecordingData>(
      m, "StopRecordingData", "stop_recording_data", "Stops recording data.", kNoArguments);
}

}  // namespace halvorn::behavior
