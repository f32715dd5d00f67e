/*
 * Draws a target tool pose from a task region given by name, and moves the settings behind it to
 * and from a protobuf message. The region's name, the sample switch and the offset pose are
 * properties on the Python object. The name is resolved in the workspace passed to each draw, so
 * the generator holds no region itself. C++ callers enter through samplePose, which runs the draw
 * directly for the plain class and goes through the Python method otherwise.
 */
#include <functional>

#include "common/errors.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "conversions/conversions.h"
#include "node/node.h"
#include "task/task_region.h"
#include "property/settings.h"
#include "variable/variable.h"

namespace halvorn::variable {
namespace {

void init(py::object self, py::object project, py::object name, py::object task_region, py::object sample,
          py::object offset_pose) {
  property::WithProperties::init(self, name);
  // The base initialiser is given only the name, so the project is stored here.
  py::setattr(self, "_project", project);
  // Any Python object is accepted and reduced to a bool: 1 is stored as True, an empty list as
  // False.
  property::registerInternalSetting(self, "_sample", "Sample", builtin("bool"), py::bool_(bind::isTrue(sample)));
  // The region is kept as text: None would be stored as the string "None". A name is not looked up
  // here, so one that matches no region shows only when a pose is drawn.
  property::registerInternalSetting(self, "_task_region", "Task Region", builtin("str"), py::str(task_region), "", {},
                                    projectOptions(self, "workspace", "getTaskRegions"));
  property::registerInternalSetting(self, "_offset_pose", "Offset Pose",
                                    py::module_::import("halvorn.pose").attr("Pose"), offset_pose);
}

py::object getConfig(bind::Instance<PoseGenerator> generator) {
  const py::object& self = generator.object();
  py::object task_region = self.attr("_task_region")();
  py::object sample = self.attr("_sample")();
  py::object offset_pose = conversions::pose3ToPb(self.attr("_offset_pose")());
  return bind::messageClass("variable_pb2", "PoseGenerator")(
      py::arg("task_region") = task_region, py::arg("sample") = sample, py::arg("offset_pose") = offset_pose);
}

// The offset is converted before the first write, so a message whose offset cannot be converted
// changes nothing. The new Pose takes the place of the held one and does not alter it, which
// matters because generators built without an offset share one object.
void setConfig(py::object self, py::object config) {
  py::object task_region = config.attr("task_region");
  py::object sample = config.attr("sample");
  py::object offset_pose = py::cast(conversions::pbToPose3(config.attr("offset_pose")));
  property::writeAllOrNone({{self.attr("_task_region"), task_region},
                            {self.attr("_sample"), sample},
                            {self.attr("_offset_pose"), offset_pose}});
}

// Builds a generator of all defaults, then applies the message. If that raises, the new generator
// is simply dropped: it was registered nowhere, so there is nothing to undo.
py::object createFromConfig(py::object project, py::object config) {
  py::object generator = classes().pose_generator(py::arg("project") = project);
  generator.attr("_setConfig")(config);
  return generator;
}

py::object samplePoseOf(py::object self, py::object workspace) {
  py::object region = node::Node::lookUp(workspace, "_task_regions", "getTaskRegion",
                                         property::settingValue(self, "_task_region"));
  py::object region_pose = bind::isTrue(property::settingValue(self, "_sample")) ? task::sampleTaskPose(region)
                                                                                  : task::taskPose(region);
  py::object offset = property::settingValue(self, "_offset_pose");
  // The order of the product matters: with the region on the left, the offset is taken along the
  // region's own axes. For a region at (1, 0, 0) turned 90 degrees about z, an offset of 0.1 along
  // x gives (1, 0.1, 0); the other order would give (1.1, 0, 0).
  PyObject* composed = PyNumber_MatrixMultiply(region_pose.ptr(), offset.ptr());
  // Null means that a Python error is already set, and it is passed on as it is. Otherwise the
  // result is a new reference, which is why it is stolen below and not borrowed.
  if (!composed) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(composed);
}

}  // namespace

// The direct route is taken only for an object of exactly this class with no "_samplePose" in its
// own __dict__. A subclass, or an instance whose method was replaced, goes through the Python
// call, so its override is the one that runs.
py::object samplePose(py::handle generator, py::handle workspace) {
  if (bind::isExactly<PoseGenerator>(generator) && !bind::dictItem(generator, "_samplePose"))
    return samplePoseOf(py::reinterpret_borrow<py::object>(generator), py::reinterpret_borrow<py::object>(workspace));
  return bind::callMethod(generator, "_samplePose", py::arg("workspace") = workspace);
}

void bindPoseGenerator(py::module_& m) {
  bind::ModelClass<PoseGenerator, property::WithProperties, property::WithConfig> cls(
      m, "PoseGenerator",
      "How a target tool pose is drawn from the task region of a given name: uniformly inside the region, or its "
      "task pose, then composed with an offset pose in the frame of that pose. Not a variable: it belongs to its "
      "task-region target.");
  // Made once, like a default argument, and stored as it is: every generator built without an
  // offset pose holds this one Pose.
  py::object shared_offset = py::module_::import("halvorn.pose").attr("Pose")();
  // The text "Pose()" is what the signature shows for the default in place of the object's repr.
  // The default itself is built while binding, so halvorn.pose must be importable by then.
  cls.init(shown::as<void(py::object, shown::Project, shown::Str, shown::Str, shown::Bool, shown::Pose)>(&init),
           py::arg("project"), py::arg("name") = "Pose Generator", py::arg("task_region") = "",
           py::arg("sample") = true, py::arg_v("offset_pose", shared_offset, "Pose()"),
           "A generator called name. \"Sample\" holds the truth value of sample, \"Task Region\" the text form of "
           "task_region (its options are the task regions of project.workspace()), \"Offset Pose\" offset_pose "
           "itself. It registers nowhere.")
      .def("_getConfig", shown::as<shown::variable_pb2::PoseGenerator(bind::Instance<PoseGenerator>)>(&getConfig),
           "PoseGenerator._getConfig(generator): a new variable_pb2.PoseGenerator of the task region, the sample "
           "switch and the offset pose.")
      .def("_setConfig", shown::as<void(py::object, shown::variable_pb2::PoseGenerator)>(&setConfig), py::arg("config"),
           "Write the three settings of a variable_pb2.PoseGenerator through their properties (the offset as a new "
           "Pose); a setting that fails its check leaves all three as they were.")
      .defStatic("_CreateFromConfig",
                 shown::as<shown::PoseGenerator(shown::Project, shown::variable_pb2::PoseGenerator)>(&createFromConfig),
                 py::arg("project"), py::arg("config"),
                 "A new generator for project, named \"Pose Generator\", with config applied.")
      .def("_samplePose", shown::as<shown::Pose(py::object, shown::Workspace)>(&samplePoseOf), py::arg("workspace"),
           "A new Pose: the region named by \"Task Region\" in workspace (its sampleTaskPose() when \"Sample\" is "
           "true, else its getTaskPose()) composed on the right with the offset pose. The workspace's NameError "
           "when it has no such region.");
  // createFromConfig and the task-region target find the class through this record, so it has to
  // be set before either of them runs.
  classes().pose_generator = cls.cls();
}

}  // namespace halvorn::variable
