/*
 * Defines the targets a robot motion can move to and their conversion to and from protobuf
 * messages. A base class and its kinds form one family, which wraps a kind's own message in a
 * common one and, on the way back, picks the kind by the member that is set. Each kind keeps its
 * settings as properties on the Python object, with one function that reads them into message
 * fields and one that builds new values and writes them together. The base must be bound before
 * the kinds, and the pose generator class must be recorded in classes() before a task-region
 * target is built.
 */
#include <string>

#include "common/errors.h"
#include "common/kinds.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "probability/probability.h"
#include "property/settings.h"
#include "variable/variable.h"

namespace halvorn::variable {
namespace {

// Joint values may mix both units in one list, so the text names the two alternatives.
const char* const kJointUnits = "rad | m";

// Builds the typing object that a list setting is registered with: listOf("float") gives
// typing.List[float]. The argument must be the name of a Python builtin.
py::object listOf(const char* element) {
  return py::module_::import("typing").attr("List").attr("__getitem__")(builtin(element));
}

// The kinds in the order the factory tests their members. A target of no kind, or a message with
// no member, is named by its class.
bind::Family& targets() {
  // Created on the first call and shared by all later ones, so the define and add calls of the
  // binder fill the same family. The braces in the error text take the class name.
  static auto* family = new bind::Family({"variable_pb2", "TargetGenerator"}, kProjectOwner, "Unsupported target '{}'",
                                         {}, bind::Family::Naming::kClass);  // outlives finalisation
  return *family;
}

// A distribution argument is held as it is; anything else is the value of a new Deterministic.
py::object asDistribution(py::handle joint_positions) {
  // isinstance also accepts subclasses, so every kind of distribution passes through unchanged.
  // Two targets given the same distribution then share that one object, while a plain list such as
  // [0.1, 0.2] gets a new Deterministic for each target.
  if (py::isinstance(joint_positions, probability::distributionClass()))
    return py::reinterpret_borrow<py::object>(joint_positions);
  return probability::newDeterministic(joint_positions);
}

// Registers the name and nothing more. The kinds do not call this: each runs Variable::init in its
// own construct callback, followed by its settings.
void initTarget(py::object self, py::object project, py::object name) {
  Variable::construct(self, [&] { Variable::init(self, project, name); });
}

void initJointPositionTarget(py::object self, py::object project, py::object name, py::object joint_positions,
                             py::object wrap_rotations) {
  Variable::construct(self, [&] {
    Variable::init(self, project, name);
    // The property is typed as a distribution, so a plain list has to be wrapped before it is
    // registered. Readers can then treat the value as a distribution without asking how it was
    // given.
    property::registerInternalSetting(self, "_joint_positions", "Joint Positions", probability::distributionClass(),
                                      asDistribution(joint_positions), kJointUnits);
    property::registerInternalSetting(self, "_wrap_rotations", "Wrap Rotations", builtin("bool"),
                                      py::bool_(bind::isTrue(wrap_rotations)));
  });
}

void initTaskRegionTarget(py::object self, py::object project, py::object name, py::object pose_generator,
                          py::object seed_joint_positions, py::object wrap_rotations) {
  Variable::construct(self, [&] {
    Variable::init(self, project, name);
    // The setting's type is looked up when a target is built, not when the class is bound, so the
    // pose generator class must be recorded by the time of the first construction.
    property::registerInternalSetting(self, "_pose_generator", "Pose Generator", classes().pose_generator,
                                      pose_generator);
    property::registerInternalSetting(self, "_seed_joint_positions", "Seed Joint Positions",
                                      probability::distributionClass(), asDistribution(seed_joint_positions),
                                      kJointUnits);
    // Kept as passed, where the joint-position target stores the truth value: an argument of 1
    // stays 1 here and becomes True there.
    property::registerInternalSetting(self, "_wrap_rotations", "Wrap Rotations", builtin("bool"), wrap_rotations);
  });
}

void initMixtureTarget(py::object self, py::object project, py::object name, py::object target_generators,
                       py::object weights) {
  Variable::construct(self, [&] {
    Variable::init(self, project, name);
    // Holds names, not target objects. The list is the caller's own, so a change the caller makes
    // to it afterwards shows in the setting.
    property::registerInternalSetting(self, "_target_generators", "Target Generators", listOf("str"),
                                      target_generators);
    // The range applies to each weight on its own when the list is written through the property:
    // [0.5, 1.0] passes and [0.5, 1.5] is refused. The sum is not looked at here.
    property::registerInternalSetting(self, "_weights", "Weights", listOf("float"), weights, "",
                                      {py::int_(0), py::int_(1)});
  });
}

// A task-region target starts with a pose generator of all defaults, which its member replaces.
void defaultPoseGenerator(py::dict& arguments) {
  // The constructor of a task-region target has no default for pose_generator, so the factory
  // could not build one from a project and a name alone. This hook adds the missing argument in
  // place and relies on "project" being in the dict already. loadTaskRegionTarget then swaps in
  // the generator described by the message.
  arguments["pose_generator"] = classes().pose_generator(py::arg("project") = arguments["project"]);
}

// The dict becomes keyword arguments, so its keys must be field names of the message called name
// in variable_pb2.
py::object message(const char* name, const py::dict& fields) {
  return bind::messageClass("variable_pb2", name)(**fields);
}

py::object jointPositionConfig(py::object self) {
  py::dict fields;
  // The property is called to get the distribution, which is then turned into its own message.
  // What is saved is the distribution itself and not a draw from it.
  fields["joint_positions"] = probability::distributionConfig(self.attr("_joint_positions")());
  fields["wrap_rotations"] = self.attr("_wrap_rotations")();
  return message("JointPositionTarget", fields);
}

py::object taskRegionConfig(py::object self) {
  py::dict fields;
  // Called on the class with the generator as its argument, not as a method of the generator, so a
  // "_getConfig" overridden in a subclass is not used here.
  fields["pose_generator"] = classes().pose_generator.attr("_getConfig")(self.attr("_pose_generator")());
  fields["seed_joint_positions"] = probability::distributionConfig(self.attr("_seed_joint_positions")());
  fields["wrap_rotations"] = self.attr("_wrap_rotations")();
  return message("TaskRegionTarget", fields);
}

py::object mixtureConfig(py::object self) {
  py::dict fields;
  // A protobuf message copies the entries of a list into its repeated field, so later changes to
  // the target's lists do not reach the message, nor the other way round.
  fields["target_generators"] = self.attr("_target_generators")();
  fields["weights"] = self.attr("_weights")();
  return message("MixtureTarget", fields);
}

// Each load builds its new values first and writes them all or none.
void loadJointPositionTarget(py::object self, py::object config) {
  // Building the distribution can raise, so it comes before the write: a bad message then leaves
  // the old distribution and the old wrap switch in place.
  py::object joint_positions = probability::createFromConfig(config.attr("joint_positions"));
  property::writeAllOrNone({{self.attr("_joint_positions"), joint_positions},
                            {self.attr("_wrap_rotations"), config.attr("wrap_rotations")}});
}

void loadTaskRegionTarget(py::object self, py::object config) {
  // The new generator belongs to the target's own project. It is built from the message and not by
  // changing the held generator, so another holder of the old one sees no change.
  py::object pose_generator = classes().pose_generator.attr("_CreateFromConfig")(
      py::arg("project") = self.attr("_project"), py::arg("config") = config.attr("pose_generator"));
  // If the seed fails to build, the generator made just above is dropped without a trace, since
  // generators register nowhere, and the target still has all its old settings.
  py::object seed = probability::createFromConfig(config.attr("seed_joint_positions"));
  property::writeAllOrNone({{self.attr("_pose_generator"), pose_generator},
                            {self.attr("_seed_joint_positions"), seed},
                            {self.attr("_wrap_rotations"), config.attr("wrap_rotations")}});
}

void loadMixtureTarget(py::object self, py::object config) {
  // A repeated field is a container of the message and not a Python list, while the settings are
  // typed as lists. The copy gives a real list that is independent of config. Writing it replaces
  // the held list and leaves the old one alone, so mixtures that share the default lists do not
  // affect each other.
  py::list names = bind::listCopy(config.attr("target_generators"));
  py::list weights = bind::listCopy(config.attr("weights"));
  property::writeAllOrNone({{self.attr("_target_generators"), names}, {self.attr("_weights"), weights}});
}

}  // namespace

// The order of the steps matters. The base is bound first because the three kinds name it as their
// C++ base, which pybind11 must already know. The kinds are then added in the order in which the
// factory tests the message members.
void bindTargetGenerators(py::module_& m) {
  bind::ModelClass<TargetGenerator, Variable> base(
      m, "TargetGenerator",
      "Base of the targets a robot motion moves to: joint-position, task-region and mixture targets. It owns "
      "their wrapping message and its factory.");
  base.init(shown::as<void(py::object, shown::Project, shown::Str)>(&initTarget), py::arg("project"), py::arg("name"),
            "A target called name, registered in project.variables(); it has no settings.");
  targets().define<shown::variable_pb2::TargetGenerator, shown::Project>(
      base,
      "TargetGenerator._getConfig(target): a new variable_pb2.TargetGenerator whose member for the target's exact "
      "class holds that class's own message. TypeError \"Unsupported target '{class}'\" for any other class, "
      "subclasses of the kinds included.",
      "A new target called name, registered in project.variables(), of the first kind set in config "
      "(joint_position_target, task_region_target, mixture_target), with that member applied. TypeError "
      "\"Unsupported target '{message class}'\" when none is set, building nothing; when the member fails to apply, "
      "the error passes on and nothing stays registered.");
  // Records the base class, so that other code can reach it through classes().
  classes().target_generator = base.cls();

  // Made once, like default arguments. The joint-position kinds turn theirs into new distributions;
  // the mixture stores its lists as they are, so every mixture built without them shares these.
  py::list no_joint_positions;
  py::list no_names;
  py::list no_weights;

  bind::ModelClass<JointPositionTarget, TargetGenerator> joint(
      m, "JointPositionTarget", "A target given as joint positions, drawn from a distribution at each visit.");
  joint
      .init(shown::as<void(py::object, shown::Project, shown::Str,
                           shown::Union<shown::Distribution, shown::List<shown::Float>>, shown::Bool)>(
                &initJointPositionTarget),
            py::arg("project"), py::arg("name"), py::arg("joint_positions") = no_joint_positions,
            py::arg("wrap_rotations") = true,
            "A target called name, registered in project.variables(). joint_positions is held as it is when it is "
            "a Distribution, else as the value of a new Deterministic; \"Wrap Rotations\" holds the truth value of "
            "wrap_rotations.")
      .def("_getConfig", shown::as<shown::variable_pb2::JointPositionTarget(py::object)>(&jointPositionConfig),
           "A new variable_pb2.JointPositionTarget of the distribution's message and the wrap switch.")
      .def("_setConfig",
           shown::as<void(py::object, shown::variable_pb2::JointPositionTarget)>(&loadJointPositionTarget),
           py::arg("config"),
           "Write a new distribution built from config.joint_positions and the wrap switch through their "
           "properties.");
  // The text must be the exact member name in the wrapping TargetGenerator message, as it links
  // the class to that member in both directions. No argument hook is needed here, because
  // everything after project and name has a default.
  targets().add(joint.cls(), "joint_position_target");

  bind::ModelClass<TaskRegionTarget, TargetGenerator> task(
      m, "TaskRegionTarget",
      "A target given as a tool pose that its pose generator draws from a task region, solved into joint "
      "positions from seed joint positions drawn from a distribution.");
  // seed_joint_positions can share its default list with the joint-position kind, because
  // asDistribution wraps it anew for each target. pose_generator has no default, so a Python
  // caller must pass one.
  task.init(shown::as<void(py::object, shown::Project, shown::Str, shown::PoseGenerator,
                           shown::Union<shown::Distribution, shown::List<shown::Float>>, shown::Bool)>(
                &initTaskRegionTarget),
            py::arg("project"), py::arg("name"), py::arg("pose_generator"),
            py::arg("seed_joint_positions") = no_joint_positions, py::arg("wrap_rotations") = true,
            "A target called name, registered in project.variables(). pose_generator and wrap_rotations are held "
            "as they are; seed_joint_positions as for JointPositionTarget.")
      .def("_getConfig", shown::as<shown::variable_pb2::TaskRegionTarget(py::object)>(&taskRegionConfig),
           "A new variable_pb2.TaskRegionTarget of the pose generator's message, the seed distribution's message "
           "and the wrap switch.")
      .def("_setConfig", shown::as<void(py::object, shown::variable_pb2::TaskRegionTarget)>(&loadTaskRegionTarget),
           py::arg("config"),
           "Write a new pose generator for the target's project, a new seed distribution and the wrap switch "
           "from config through their properties.");
  // The hook is needed only for this kind, whose constructor demands an argument beyond project
  // and name.
  targets().add(task.cls(), "task_region_target", &defaultPoseGenerator);

  bind::ModelClass<MixtureTarget, TargetGenerator> mixture(
      m, "MixtureTarget", "Names of other target generators with one weight in [0, 1] each; nothing draws from it.");
  mixture
      .init(shown::as<void(py::object, shown::Project, shown::Str, shown::List<shown::Str>, shown::List<shown::Float>)>(
                &initMixtureTarget),
            py::arg("project"), py::arg("name"), py::arg("target_generators") = no_names,
            py::arg("weights") = no_weights,
            "A mixture called name, registered in project.variables(), holding the two lists themselves "
            "(unchecked). Mixtures built without them share one list of each.")
      .def("_getConfig", shown::as<shown::variable_pb2::MixtureTarget(py::object)>(&mixtureConfig),
           "A new variable_pb2.MixtureTarget of copies of the names and the weights.")
      .def("_setConfig", shown::as<void(py::object, shown::variable_pb2::MixtureTarget)>(&loadMixtureTarget),
           py::arg("config"),
           "Write new lists of the names and the weights of config through their properties. A weight outside "
           "[0, 1] raises the property's ValueError and both lists stay as they were.");
  // Added last, so the factory tests this member after the other two. As with the joint-position
  // kind, the defaults are enough to build an empty mixture before its member is applied.
  targets().add(mixture.cls(), "mixture_target");
}

}  // namespace halvorn::variable
