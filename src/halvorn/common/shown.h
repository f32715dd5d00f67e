// Types that signatures name for arguments and results taken as Python objects of any class.
//
// A binding takes py::object where it checks what it is given by hand (its own TypeError texts) or
// stores it as it is; help() would show each such argument as `object`. A shown type is a
// py::object that loads every object, exactly as py::object does (its check is always true, so
// argument matching, the body's checks and their errors stay the same), and carries the name that
// help() and the stubs give the argument:
//
//   .def("getToolFrame", [](py::object self, shown::Str name) -> shown::ToolFrame { ... },
//        py::arg("name"), "...")                  // getToolFrame(self: halvorn.robot.Robot, name: str)
//                                                 //   -> halvorn.tool.ToolFrame
//
// Every name the package shows is declared here once: the builtins, numpy's arrays, path names, the
// package's classes (shown::Robot, shown::Link for _Link) and the messages (shown::robot_pb2::RobotState).
// Composites follow typing: shown::Optional<shown::Effector>, shown::List<shown::Str>,
// shown::Union<shown::Float, shown::ArrayLike>. `self` needs nothing: the model class builder shows it
// as its class (shown::Self<T>). Names are text, so a class may be named before its module is
// imported (the robot module names halvorn.workspace.Workspace); the stub test compares every one
// with the stub.
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>
#include <utility>

namespace halvorn::shown {

namespace py = pybind11;

namespace detail {
inline bool anyObject(PyObject*) { return true; }
}  // namespace detail

// A Python object of any class, shown as Name::name.
template <class Name>
class Shown : public py::object {
 public:
  PYBIND11_OBJECT_DEFAULT(Shown, py::object, detail::anyObject)
};

// Declares Alias, shown as text.
#define HALVORN_SHOWN(Alias, text)                                     \
  struct Alias##Name {                                                 \
    static constexpr auto name = ::pybind11::detail::const_name(text); \
  };                                                                   \
  using Alias = ::halvorn::shown::Shown<Alias##Name>

// The class bound for T (registered before the signature is made: self, a class's own methods).
template <class T>
struct ClassName {
  static constexpr auto name = ::pybind11::detail::const_name<T>();
};
template <class T>
using Self = Shown<ClassName<T>>;

template <class X>
constexpr auto nameOf() {
  return ::pybind11::detail::make_caster<X>::name;
}

template <class X>
struct OptionalName {
  static constexpr auto name = py::detail::const_name("Optional[") + nameOf<X>() + py::detail::const_name("]");
};
template <class X>
struct ListName {
  static constexpr auto name = py::detail::const_name("List[") + nameOf<X>() + py::detail::const_name("]");
};
template <class X>
struct SequenceName {
  static constexpr auto name = py::detail::const_name("Sequence[") + nameOf<X>() + py::detail::const_name("]");
};
template <class K, class V>
struct DictName {
  static constexpr auto name =
      py::detail::const_name("Dict[") + py::detail::concat(nameOf<K>(), nameOf<V>()) + py::detail::const_name("]");
};
template <class K, class V>
struct MappingName {
  static constexpr auto name =
      py::detail::const_name("Mapping[") + py::detail::concat(nameOf<K>(), nameOf<V>()) + py::detail::const_name("]");
};
template <class... X>
struct UnionName {
  static constexpr auto name =
      py::detail::const_name("Union[") + py::detail::concat(nameOf<X>()...) + py::detail::const_name("]");
};
template <class... X>
struct TupleName {
  static constexpr auto name =
      py::detail::const_name("Tuple[") + py::detail::concat(nameOf<X>()...) + py::detail::const_name("]");
};

template <class X>
using Optional = Shown<OptionalName<X>>;
template <class X>
using List = Shown<ListName<X>>;
template <class X>
using Sequence = Shown<SequenceName<X>>;
template <class K, class V>
using Dict = Shown<DictName<K, V>>;
template <class K, class V>
using Mapping = Shown<MappingName<K, V>>;
template <class... X>
using Union = Shown<UnionName<X...>>;
template <class... X>
using Tuple = Shown<TupleName<X...>>;

// A function bound as it is written elsewhere (and called from C++ with other types), shown with
// the types of Signature: as<shown::robot_pb2::RobotState(py::object)>(&robotState). Each argument
// is handed on as it came; the result is what f returns.
template <class Signature>
struct As;
template <class R, class... A>
struct As<R(A...)> {
  template <class F>
  static auto wrap(F f) {
    return [f](A... args) -> R {
      if constexpr (std::is_void_v<R>)
        f(std::forward<A>(args)...);
      else
        return f(std::forward<A>(args)...);
    };
  }
};
template <class Signature, class F>
auto as(F f) {
  return As<Signature>::wrap(f);
}

// Plain values; Any is any object at all.
using Any = py::object;
HALVORN_SHOWN(Str, "str");
HALVORN_SHOWN(Float, "float");
HALVORN_SHOWN(Int, "int");
HALVORN_SHOWN(Bool, "bool");
HALVORN_SHOWN(Bytes, "bytes");
HALVORN_SHOWN(Type, "type");
HALVORN_SHOWN(None, "None");
// Anything numpy.asarray takes, and what numpy makes.
HALVORN_SHOWN(ArrayLike, "numpy.typing.ArrayLike");
HALVORN_SHOWN(NdArray, "numpy.ndarray");
// A file or folder name taken as an object (bind::fspath); bind::PathText shows the same.
HALVORN_SHOWN(Path, "Union[str, os.PathLike[str]]");
HALVORN_SHOWN(Message, "google.protobuf.message.Message");
// VTK's classes, as the VTK caster names them.
HALVORN_SHOWN(vtkObject, "vtkObject");
HALVORN_SHOWN(vtkCamera, "vtkCamera");
HALVORN_SHOWN(vtkProp3D, "vtkProp3D");
HALVORN_SHOWN(vtkAlgorithm, "vtkAlgorithm");

// The package's classes.

HALVORN_SHOWN(Behavior, "halvorn.behavior.Behavior");
HALVORN_SHOWN(RepeatRoutine, "halvorn.behavior.RepeatRoutine");
HALVORN_SHOWN(SequenceRoutine, "halvorn.behavior.SequenceRoutine");
HALVORN_SHOWN(Action, "halvorn.behavior.Action");
HALVORN_SHOWN(SleepRoutine, "halvorn.behavior.SleepRoutine");
HALVORN_SHOWN(InitializePerception, "halvorn.behavior.InitializePerception");
HALVORN_SHOWN(ShutdownPerception, "halvorn.behavior.ShutdownPerception");
HALVORN_SHOWN(CalibrateCameraFromMarkers, "halvorn.behavior.CalibrateCameraFromMarkers");
HALVORN_SHOWN(RecordImages, "halvorn.behavior.RecordImages");
HALVORN_SHOWN(PerspectiveCropImage, "halvorn.behavior.PerspectiveCropImage");
HALVORN_SHOWN(InterpolationType, "halvorn.behavior.InterpolationType");
HALVORN_SHOWN(RankingStrategy, "halvorn.behavior.RankingStrategy");
HALVORN_SHOWN(TerminationCriteria, "halvorn.behavior.TerminationCriteria");
HALVORN_SHOWN(GotoTargetPositions, "halvorn.behavior.GotoTargetPositions");
HALVORN_SHOWN(ScrewAlongLastAxis, "halvorn.behavior.ScrewAlongLastAxis");
HALVORN_SHOWN(GenerateTargetPoses, "halvorn.behavior.GenerateTargetPoses");
HALVORN_SHOWN(InitializeController, "halvorn.behavior.InitializeController");
HALVORN_SHOWN(ShutdownController, "halvorn.behavior.ShutdownController");
HALVORN_SHOWN(OpenGripper, "halvorn.behavior.OpenGripper");
HALVORN_SHOWN(CloseGripper, "halvorn.behavior.CloseGripper");
HALVORN_SHOWN(SetEffectorPositions, "halvorn.behavior.SetEffectorPositions");
HALVORN_SHOWN(AlignItemToTool, "halvorn.behavior.AlignItemToTool");
HALVORN_SHOWN(AttachItemToTool, "halvorn.behavior.AttachItemToTool");
HALVORN_SHOWN(DetachItemFromTool, "halvorn.behavior.DetachItemFromTool");
HALVORN_SHOWN(StartRecordingData, "halvorn.behavior.StartRecordingData");
HALVORN_SHOWN(StopRecordingData, "halvorn.behavior.StopRecordingData");
HALVORN_SHOWN(CameraIntrinsics, "halvorn.camera.CameraIntrinsics");
HALVORN_SHOWN(Camera, "halvorn.camera.Camera");
HALVORN_SHOWN(RealsenseD435i, "halvorn.camera.RealsenseD435i");
HALVORN_SHOWN(RealsenseD405, "halvorn.camera.RealsenseD405");
HALVORN_SHOWN(Moments, "halvorn.dynamics.Moments");
HALVORN_SHOWN(Inertia, "halvorn.dynamics.Inertia");
HALVORN_SHOWN(Joint, "halvorn.dynamics._Joint");
HALVORN_SHOWN(Body, "halvorn.dynamics._Body");
HALVORN_SHOWN(Link, "halvorn.dynamics._Link");
HALVORN_SHOWN(Chain, "halvorn.dynamics._Chain");
HALVORN_SHOWN(Effector, "halvorn.effector.Effector");
HALVORN_SHOWN(RobotiqGripper2F85, "halvorn.effector.RobotiqGripper2F85");
HALVORN_SHOWN(FrankaHand, "halvorn.effector.FrankaHand");
HALVORN_SHOWN(Entity, "halvorn.entity.Entity");
HALVORN_SHOWN(Fiducial, "halvorn.fiducial.Fiducial");
HALVORN_SHOWN(VisualMarker, "halvorn.fiducial.VisualMarker");
HALVORN_SHOWN(InverseKinematics, "halvorn.ik.InverseKinematics");
HALVORN_SHOWN(Item, "halvorn.item.Item");
HALVORN_SHOWN(CustomItem, "halvorn.item.CustomItem");
HALVORN_SHOWN(Desk, "halvorn.item.Desk");
HALVORN_SHOWN(Material, "halvorn.material.Material");
HALVORN_SHOWN(Node, "halvorn.node.Node");
HALVORN_SHOWN(Pose, "halvorn.pose.Pose");
HALVORN_SHOWN(Distribution, "halvorn.probability.Distribution");
HALVORN_SHOWN(Deterministic, "halvorn.probability.Deterministic");
HALVORN_SHOWN(Uniform, "halvorn.probability.Uniform");
HALVORN_SHOWN(Gaussian, "halvorn.probability.Gaussian");
HALVORN_SHOWN(Project, "halvorn.project.Project");
HALVORN_SHOWN(Property, "halvorn.property.Property");
HALVORN_SHOWN(WithProperties, "halvorn.property.WithProperties");
HALVORN_SHOWN(WithConfig, "halvorn.property._WithConfig");
HALVORN_SHOWN(WithState, "halvorn.property._WithState");
HALVORN_SHOWN(GraspedItem, "halvorn.robot._GraspedItem");
HALVORN_SHOWN(Robot, "halvorn.robot.Robot");
HALVORN_SHOWN(FrankaPandaRobot, "halvorn.robot.FrankaPandaRobot");
HALVORN_SHOWN(UR3eRobot, "halvorn.robot.UR3eRobot");
HALVORN_SHOWN(UR5eRobot, "halvorn.robot.UR5eRobot");
HALVORN_SHOWN(UR10eRobot, "halvorn.robot.UR10eRobot");
HALVORN_SHOWN(CustomRobot, "halvorn.robot.CustomRobot");
HALVORN_SHOWN(Simulator, "halvorn.simulator.Simulator");
HALVORN_SHOWN(TaskRegion, "halvorn.task.TaskRegion");
HALVORN_SHOWN(TaskRegionCorner, "halvorn.task.TaskRegion.Corner");
HALVORN_SHOWN(TeleoperatorInterface, "halvorn.teleoperator.TeleoperatorInterface");
HALVORN_SHOWN(ToolFrame, "halvorn.tool.ToolFrame");
HALVORN_SHOWN(Variable, "halvorn.variable.Variable");
HALVORN_SHOWN(MotionLimits, "halvorn.variable.MotionLimits");
HALVORN_SHOWN(PoseGenerator, "halvorn.variable.PoseGenerator");
HALVORN_SHOWN(TargetGenerator, "halvorn.variable.TargetGenerator");
HALVORN_SHOWN(JointPositionTarget, "halvorn.variable.JointPositionTarget");
HALVORN_SHOWN(TaskRegionTarget, "halvorn.variable.TaskRegionTarget");
HALVORN_SHOWN(MixtureTarget, "halvorn.variable.MixtureTarget");
HALVORN_SHOWN(Variables, "halvorn.variable.Variables");
HALVORN_SHOWN(VisualElement, "halvorn.visual.VisualElement");
HALVORN_SHOWN(VisualCoordinate, "halvorn.visual.VisualCoordinate");
HALVORN_SHOWN(VisualTrackball, "halvorn.visual.VisualTrackball");
HALVORN_SHOWN(VisualBoundingBox, "halvorn.visual.VisualBoundingBox");
HALVORN_SHOWN(VisualSurface, "halvorn.visual.VisualSurface");
HALVORN_SHOWN(VisualObstacle, "halvorn.visual.VisualObstacle");
HALVORN_SHOWN(VisualTrajectory, "halvorn.visual.VisualTrajectory");
HALVORN_SHOWN(VisualPointcloud, "halvorn.visual.VisualPointcloud");
HALVORN_SHOWN(VisualGroup, "halvorn.visual.VisualGroup");
HALVORN_SHOWN(Workspace, "halvorn.workspace.Workspace");
HALVORN_SHOWN(Surface, "halvorn.shape.Surface");
HALVORN_SHOWN(Obstacle, "halvorn.shape.Obstacle");
HALVORN_SHOWN(WorkspaceViewer, "halvorn.viewer.WorkspaceViewer");
HALVORN_SHOWN(System, "halvorn.system.System");
// Callables the API takes.
HALVORN_SHOWN(ArrayFunction, "Callable[[numpy.typing.ArrayLike], numpy.typing.ArrayLike]");
HALVORN_SHOWN(OptionsCallable, "Callable[[], List[object]]");

// The messages, one namespace per module of draxen.api.
namespace camera_pb2 {
HALVORN_SHOWN(CameraConfig, "draxen.api.camera_pb2.CameraConfig");
HALVORN_SHOWN(CameraIntrinsics, "draxen.api.camera_pb2.CameraIntrinsics");
HALVORN_SHOWN(CameraState, "draxen.api.camera_pb2.CameraState");
HALVORN_SHOWN(RealsenseD405, "draxen.api.camera_pb2.RealsenseD405");
HALVORN_SHOWN(RealsenseD435i, "draxen.api.camera_pb2.RealsenseD435i");
}  // namespace camera_pb2
namespace common_pb2 {
HALVORN_SHOWN(Status, "draxen.api.common_pb2.Status");
}  // namespace common_pb2
namespace dynamics_pb2 {
HALVORN_SHOWN(Body, "draxen.api.dynamics_pb2.Body");
HALVORN_SHOWN(Chain, "draxen.api.dynamics_pb2.Chain");
HALVORN_SHOWN(Inertia, "draxen.api.dynamics_pb2.Inertia");
HALVORN_SHOWN(Joint, "draxen.api.dynamics_pb2.Joint");
HALVORN_SHOWN(Moments, "draxen.api.dynamics_pb2.Moments");
}  // namespace dynamics_pb2
namespace effector_pb2 {
HALVORN_SHOWN(EffectorConfig, "draxen.api.effector_pb2.EffectorConfig");
HALVORN_SHOWN(EffectorState, "draxen.api.effector_pb2.EffectorState");
HALVORN_SHOWN(FrankaHand, "draxen.api.effector_pb2.FrankaHand");
HALVORN_SHOWN(RobotiqGripper2F85, "draxen.api.effector_pb2.RobotiqGripper2F85");
}  // namespace effector_pb2
namespace execution_pb2 {
HALVORN_SHOWN(AlignItemToTool, "draxen.api.execution_pb2.AlignItemToTool");
HALVORN_SHOWN(AttachItemToTool, "draxen.api.execution_pb2.AttachItemToTool");
HALVORN_SHOWN(Behavior, "draxen.api.execution_pb2.Behavior");
HALVORN_SHOWN(CalibrateCameraFromMarkers, "draxen.api.execution_pb2.CalibrateCameraFromMarkers");
HALVORN_SHOWN(CloseGripper, "draxen.api.execution_pb2.CloseGripper");
HALVORN_SHOWN(DetachItemFromTool, "draxen.api.execution_pb2.DetachItemFromTool");
HALVORN_SHOWN(GenerateTargetPoses, "draxen.api.execution_pb2.GenerateTargetPoses");
HALVORN_SHOWN(GotoTargetPositions, "draxen.api.execution_pb2.GotoTargetPositions");
HALVORN_SHOWN(InitializeController, "draxen.api.execution_pb2.InitializeController");
HALVORN_SHOWN(InitializePerception, "draxen.api.execution_pb2.InitializePerception");
HALVORN_SHOWN(OpenGripper, "draxen.api.execution_pb2.OpenGripper");
HALVORN_SHOWN(PerspectiveCropImage, "draxen.api.execution_pb2.PerspectiveCropImage");
HALVORN_SHOWN(RecordImages, "draxen.api.execution_pb2.RecordImages");
HALVORN_SHOWN(RepeatRoutine, "draxen.api.execution_pb2.RepeatRoutine");
HALVORN_SHOWN(ScrewAlongLastAxis, "draxen.api.execution_pb2.ScrewAlongLastAxis");
HALVORN_SHOWN(SequenceRoutine, "draxen.api.execution_pb2.SequenceRoutine");
HALVORN_SHOWN(SetEffectorPositions, "draxen.api.execution_pb2.SetEffectorPositions");
HALVORN_SHOWN(ShutdownController, "draxen.api.execution_pb2.ShutdownController");
HALVORN_SHOWN(ShutdownPerception, "draxen.api.execution_pb2.ShutdownPerception");
HALVORN_SHOWN(SleepRoutine, "draxen.api.execution_pb2.SleepRoutine");
HALVORN_SHOWN(StartRecordingData, "draxen.api.execution_pb2.StartRecordingData");
HALVORN_SHOWN(StopRecordingData, "draxen.api.execution_pb2.StopRecordingData");
HALVORN_SHOWN(TerminationCriteria, "draxen.api.execution_pb2.TerminationCriteria");
}  // namespace execution_pb2
namespace fiducial_pb2 {
HALVORN_SHOWN(FiducialConfig, "draxen.api.fiducial_pb2.FiducialConfig");
HALVORN_SHOWN(FiducialState, "draxen.api.fiducial_pb2.FiducialState");
HALVORN_SHOWN(VisualMarker, "draxen.api.fiducial_pb2.VisualMarker");
}  // namespace fiducial_pb2
namespace image_pb2 {
HALVORN_SHOWN(PointCloud32, "draxen.api.image_pb2.PointCloud32");
}  // namespace image_pb2
namespace item_pb2 {
HALVORN_SHOWN(CustomItem, "draxen.api.item_pb2.CustomItem");
HALVORN_SHOWN(Desk, "draxen.api.item_pb2.Desk");
HALVORN_SHOWN(ItemConfig, "draxen.api.item_pb2.ItemConfig");
HALVORN_SHOWN(ItemState, "draxen.api.item_pb2.ItemState");
}  // namespace item_pb2
namespace material_pb2 {
HALVORN_SHOWN(ColorRgb, "draxen.api.material_pb2.ColorRgb");
HALVORN_SHOWN(Material, "draxen.api.material_pb2.Material");
}  // namespace material_pb2
namespace math_pb2 {
HALVORN_SHOWN(Pose3, "draxen.api.math_pb2.Pose3");
HALVORN_SHOWN(Spatial3, "draxen.api.math_pb2.Spatial3");
HALVORN_SHOWN(Vector3, "draxen.api.math_pb2.Vector3");
HALVORN_SHOWN(VectorX, "draxen.api.math_pb2.VectorX");
}  // namespace math_pb2
namespace probability_pb2 {
HALVORN_SHOWN(Distribution, "draxen.api.probability_pb2.Distribution");
HALVORN_SHOWN(Gaussian, "draxen.api.probability_pb2.Gaussian");
HALVORN_SHOWN(Uniform, "draxen.api.probability_pb2.Uniform");
}  // namespace probability_pb2
namespace project_pb2 {
HALVORN_SHOWN(ProjectSnapshot, "draxen.api.project_pb2.ProjectSnapshot");
}  // namespace project_pb2
namespace robot_pb2 {
HALVORN_SHOWN(CustomRobot, "draxen.api.robot_pb2.CustomRobot");
HALVORN_SHOWN(FrankaPandaRobot, "draxen.api.robot_pb2.FrankaPandaRobot");
HALVORN_SHOWN(RobotConfig, "draxen.api.robot_pb2.RobotConfig");
HALVORN_SHOWN(RobotState, "draxen.api.robot_pb2.RobotState");
HALVORN_SHOWN(UR10eRobot, "draxen.api.robot_pb2.UR10eRobot");
HALVORN_SHOWN(UR3eRobot, "draxen.api.robot_pb2.UR3eRobot");
HALVORN_SHOWN(UR5eRobot, "draxen.api.robot_pb2.UR5eRobot");
}  // namespace robot_pb2
namespace shape_pb2 {
HALVORN_SHOWN(Obstacle, "draxen.api.shape_pb2.Obstacle");
HALVORN_SHOWN(Surface, "draxen.api.shape_pb2.Surface");
}  // namespace shape_pb2
namespace task_pb2 {
HALVORN_SHOWN(TaskRegionConfig, "draxen.api.task_pb2.TaskRegionConfig");
HALVORN_SHOWN(TaskRegionState, "draxen.api.task_pb2.TaskRegionState");
}  // namespace task_pb2
namespace tool_pb2 {
HALVORN_SHOWN(ToolFrame, "draxen.api.tool_pb2.ToolFrame");
}  // namespace tool_pb2
namespace variable_pb2 {
HALVORN_SHOWN(JointPositionTarget, "draxen.api.variable_pb2.JointPositionTarget");
HALVORN_SHOWN(MixtureTarget, "draxen.api.variable_pb2.MixtureTarget");
HALVORN_SHOWN(MotionLimits, "draxen.api.variable_pb2.MotionLimits");
HALVORN_SHOWN(PoseGenerator, "draxen.api.variable_pb2.PoseGenerator");
HALVORN_SHOWN(TargetGenerator, "draxen.api.variable_pb2.TargetGenerator");
HALVORN_SHOWN(TaskRegionTarget, "draxen.api.variable_pb2.TaskRegionTarget");
HALVORN_SHOWN(VariablesConfig, "draxen.api.variable_pb2.VariablesConfig");
}  // namespace variable_pb2
namespace workspace_pb2 {
HALVORN_SHOWN(WorkspaceConfig, "draxen.api.workspace_pb2.WorkspaceConfig");
HALVORN_SHOWN(WorkspaceSnapshot, "draxen.api.workspace_pb2.WorkspaceSnapshot");
HALVORN_SHOWN(WorkspaceState, "draxen.api.workspace_pb2.WorkspaceState");
}  // namespace workspace_pb2

}  // namespace halvorn::shown

namespace pybind11::detail {

template <class Name>
struct handle_type_name<halvorn::shown::Shown<Name>> {
  static constexpr auto name = Name::name;
};

}  // namespace pybind11::detail
