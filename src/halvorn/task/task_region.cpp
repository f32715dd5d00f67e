/*
 * Implements a region of task poses as a Python class whose state lives in the instance: three
 * pose properties, and a chain in which one joint links a base to a body carrying a single box.
 * The setters push a new pose into the chain or the box and then store it, while the getters read
 * the stored object. Task poses come from composing base pose and relative pose, and samples add
 * an offset drawn between the bounds. Both have a C++ path for regions whose methods are not
 * overridden and a path of Python calls for the rest. The properties must be registered before the
 * chain is built, because building it reads them back.
 */
#include "task/task_region.h"

#include <string>

#include "common/errors.h"
#include "common/kinds.h"
#include "common/message_enum.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/numpy.h"
#include "common/shown.h"
#include "conversions/conversions.h"
#include "node/placed.h"
#include "pose/pose.h"
#include "probability/probability.h"
#include "property/settings.h"
#include "visual/obstacle.h"

namespace halvorn::task {
namespace {

// Goes through Python's str(), so value may be any object; an error raised by its __str__ is
// thrown on.
std::string text(py::handle value) { return py::str(value); }

// Asks name() on each use, so an override in a Python subclass also decides the link and joint
// names: a region called "shelf" gets "shelf-base", "shelf-body" and "shelf-joint".
std::string nameOf(py::handle self) { return text(bind::callMethod(self, "name")); }

// [x, y, z, rx, ry, rz] of a pose, as its toVector() gives it.
Eigen::VectorXd sixVector(py::handle pose) { return bind::readVector(bind::callMethod(pose, "toVector"), 6); }

// Uses Python's @ operator, so the operands' own types decide the result. The product is a new
// reference that the returned object takes over; a null means that a Python error is already set.
py::object compose(py::handle a, py::handle b) {
  PyObject* product = PyNumber_MatrixMultiply(a.ptr(), b.ptr());
  if (!product) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(product);
}

// Both bounds are asked for through the Python methods, so an override is respected; storedPose
// below skips the getters and is used only once ownMethod has ruled an override out.
py::object lowerBound(py::handle self) { return bind::callMethod(self, "getLowerBound"); }
py::object upperBound(py::handle self) { return bind::callMethod(self, "getUpperBound"); }

// The rotation components count as much as the positions: every drawn component needs its range.
void requireOrderedBounds(py::handle lower, py::handle upper) {
  // With lower all zeros and upper (0.1, 0.1, 0, 0, 0, -0.1), the first five components pass and
  // the sixth raises, since 0 <= -0.1 is false. Equal components are allowed, so the default
  // bounds, both the identity, make a valid region of zero size. The negated test also rejects a
  // NaN, which a plain low > high would let through.
  const auto low = sixVector(lower), high = sixVector(upper);
  for (Eigen::Index i = 0; i < low.size(); ++i)
    if (!(low[i] <= high[i])) bind::raiseValueError("Task Region bounds cannot overlap");
}

// The new chain is installed between _unlinkParentFromOrigin and _syncParentToOrigin. The visual
// calls must come after that, because they find the joint and the body link by name in the
// installed chain.
void setupChain(py::object self) {
  bind::callMethod(self, "_unlinkParentFromOrigin");
  const std::string base = nameOf(self) + "-base";
  const std::string body = text(bind::callMethod(self, "_getBodyName"));
  py::object chain = bind::messageClass("dynamics_pb2", "Chain")();
  // Parent and child must repeat the exact names given to the two bodies below. The relative pose
  // is not set here; _setVisualRelativePose gives it to the joint once the chain exists.
  chain.attr("joints").attr("add")(py::arg("name") = bind::callMethod(self, "_getJointName"), py::arg("parent") = base,
                                   py::arg("child") = body);
  chain.attr("bodies").attr("add")(py::arg("name") = base);
  // add() returns the message held inside chain, so what is appended to body_message later becomes
  // part of the chain.
  py::object body_message = chain.attr("bodies").attr("add")(py::arg("name") = body);
  // The message an Obstacle of a zero box at the identity pose gives, without building that
  // obstacle's own chain just to read it.
  py::object box = bind::importedModule("halvorn.shape").attr("Box")(py::arg("x") = 0, py::arg("y") = 0, py::arg("z") = 0);
  py::object obstacle = bind::messageClass("shape_pb2", "Obstacle")();
  // Protobuf does not allow assignment to a message field, hence CopyFrom here and for the box.
  obstacle.attr("pose").attr("CopyFrom")(conversions::pose3ToPb(py::cast(pose::Pose())));
  obstacle.attr("primitive").attr("box").attr("CopyFrom")(bind::callMethod(box, "_getConfig"));
  // append stores a copy, so the obstacle has to be complete by this point. It must also stay the
  // only one on the body link, since visualRegion requires exactly one.
  body_message.attr("obstacles").attr("append")(obstacle);
  self.attr("_chain").attr("_setConfig")(py::arg("config") = chain);
  bind::callMethod(self, "_syncParentToOrigin");
  // The chain was built with a zero box and no relative pose; these two calls bring in the stored
  // values. They read the three pose properties, which init has registered by then.
  bind::callMethod(self, "_setVisualRelativePose", py::arg("pose") = bind::callMethod(self, "getRelativePose"));
  bind::callMethod(self, "_setVisualRegion", py::arg("lower") = bind::callMethod(lowerBound(self), "position"),
                   py::arg("upper") = bind::callMethod(upperBound(self), "position"));
  py::list blue;
  for (double c : {0.0, 0.0, 1.0}) blue.append(c);
  bind::callMethod(bind::callMethod(self, "_getVisualRegion"), "_setBasicProperties", py::arg("color_rgb") = blue,
                   py::arg("opacity") = visual::kObstacleOpacity);
  // Only the body link is listed, as its frame is the task frame; the base link's frame is left
  // out.
  py::list frames;
  frames.append(body);
  self.attr("_display_link_frames") = frames;
  bind::callMethod(self, "showCoordinates", py::arg("show") = true);
  bind::callMethod(self, "showObstacles", py::arg("show") = true);
}

// The box spans the two bound positions in the task frame; its centre is the offset.
void setVisualRegion(py::object self, py::object lower, py::object upper) {
  // Only positions count here, as the rotation bounds have no part in the drawn box. Lower (-0.1,
  // 0, 0) and upper (0.3, 0.2, 0) give the centre (0.1, 0.1, 0) and the size (0.4, 0.2, 0).
  const Eigen::Vector3d low = bind::readVector3(lower), high = bind::readVector3(upper);
  py::object region = bind::callMethod(self, "_getVisualRegion");
  pose::Pose centre;
  centre.setPositionVector((high + low) / 2.0);
  region.attr("_offset") = py::cast(centre);
  const Eigen::Vector3d size = high - low;
  // A box whose VTK source was never needed takes the new lengths as numbers.
  if (bind::isExactly<visual::VisualObstacle>(region) && region.cast<visual::VisualObstacle&>().resizeBox(size)) return;
  // Reached when the obstacle is of another class or resizeBox declined; the lengths then go to
  // the source itself. The offset has been set by now on either path.
  py::object source = region.attr("_source");
  source.attr("SetXLength")(size.x());
  source.attr("SetYLength")(size.y());
  source.attr("SetZLength")(size.z());
}

py::object visualRegion(py::object self) {
  // Looks the body up by name on each call instead of keeping a reference, so the result belongs
  // to the chain now installed. It works only once _setupChain has configured that chain.
  py::object body =
      self.attr("_chain").attr("_getLink")(py::arg("name") = bind::callMethod(self, "_getBodyName")).attr("getBody")();
  py::list obstacles(body.attr("getVisualObstacles")());
  bind::require(obstacles.size() == 1);
  return obstacles[0];
}

// Each write reaches the visuals first: a failure there leaves the stored pose as it was.
void setRelativePose(py::object self, bind::Instance<pose::Pose> pose) {
  bind::callMethod(self, "_setVisualRelativePose", py::arg("pose") = pose.object());
  py::setattr(self.attr("_pose"), "_data", pose.object());
}

// The new lower bound is passed in directly because it is not stored yet: getLowerBound would
// still return the old one. The other corner comes from the stored upper bound.
void setLowerBound(py::object self, bind::Instance<pose::Pose> pose) {
  bind::callMethod(self, "_setVisualRegion", py::arg("lower") = bind::callMethod(pose.object(), "position"),
                   py::arg("upper") = bind::callMethod(upperBound(self), "position"));
  py::setattr(self.attr("_lower"), "_data", pose.object());
}

// Mirrors setLowerBound: the new upper bound is paired with the stored lower one.
void setUpperBound(py::object self, bind::Instance<pose::Pose> pose) {
  bind::callMethod(self, "_setVisualRegion", py::arg("lower") = bind::callMethod(lowerBound(self), "position"),
                   py::arg("upper") = bind::callMethod(pose.object(), "position"));
  py::setattr(self.attr("_upper"), "_data", pose.object());
}

// The region's own method is the one a call would reach: exactly our class, not shadowed.
bool ownMethod(py::handle region, const char* method) {
  // Both tests are needed: the exact class rules out overrides in a subclass, and the dict lookup
  // rules out an attribute of the same name set on this one instance.
  return bind::isExactly<TaskRegion>(region) && !bind::dictItem(region, method);
}

// The stored pose of one of the region's pose properties, as its getter returns it; nothing when
// it is not exactly a Pose.
const pose::Pose* storedPose(py::handle region, const char* attribute) {
  py::handle property = bind::dictItem(region, attribute);
  if (!property) return nullptr;
  py::object value = property::storedData(property);
  // The pointer keeps nothing alive: it is good only while the property holds that pose. Use it,
  // or copy from it, before running Python code that could replace the pose.
  return bind::isExactly<pose::Pose>(value) ? &bind::exactCppPart<pose::Pose>(value) : nullptr;
}

// a @ b as the Pose operator gives it (a new Pose of the composed transform).
pose::Pose composed(const pose::Pose& a, const pose::Pose& b) {
  // The order matters, as b is expressed in the frame of a. With a at (1, 0, 0) turned 90 degrees
  // about z and b at (0.5, 0, 0), the result stands at (1, 0.5, 0), not at (1.5, 0, 0).
  return pose::Pose::fromTransform(a.transform().compose(b.transform(), pose::smallAngleTol()));
}

// getBasePose(): the stored base pose of a region whose method is the entity's own.
py::object basePose(py::handle self) {
  // If the method is shadowed or the instance has no _base_pose entry, getBasePose() itself is
  // called and its answer or error is passed on.
  if (ownMethod(self, "getBasePose"))
    if (py::handle property = bind::dictItem(self, "_base_pose")) return property::storedData(property);
  return bind::callMethod(self, "getBasePose");
}

// The C++ composition needs an exact Pose on both sides and an unshadowed getRelativePose. If one
// of these fails, the @ operator composes whatever the methods return. The base is fetched once
// and serves both paths.
py::object taskPoseOf(py::object self) {
  py::object base = basePose(self);
  if (ownMethod(self, "getRelativePose") && bind::isExactly<pose::Pose>(base))
    if (const pose::Pose* relative = storedPose(self, "_pose"))
      return py::reinterpret_steal<py::object>(
          pose::newPoseObject(composed(bind::exactCppPart<pose::Pose>(base), *relative)));
  return compose(base, bind::callMethod(self, "getRelativePose"));
}

py::object sampleTaskPoseOf(py::object self) {
  // The bounds' numbers drawn without numpy's call when the draw would be the same.
  if (ownMethod(self, "getLowerBound") && ownMethod(self, "getUpperBound") && ownMethod(self, "getTaskPose")) {
    // The three methods tested above are the ones this shortcut bypasses: the bounds are read from
    // their properties and taskPoseOf stands in for getTaskPose. A new shortcut past another
    // method needs its own test here.
    const pose::Pose* lower = storedPose(self, "_lower");
    const pose::Pose* upper = storedPose(self, "_upper");
    if (lower && upper) {
      // Copies the transforms out at once, so the borrowed pointers are no longer needed when
      // taskPoseOf runs, which may call Python code.
      const core::RigidTransform low = lower->transform(), high = upper->transform();
      double lows[6], highs[6], drawn[6];
      for (int i = 0; i < 3; ++i) {
        // Same layout as toVector(): the position fills entries 0 to 2 and the rotation vector
        // entries 3 to 5, so the rotation about x lands in entry 3.
        lows[i] = low.position[i], lows[i + 3] = low.rotation_vector[i];
        highs[i] = high.position[i], highs[i + 3] = high.rotation_vector[i];
      }
      // Each component is drawn on its own: between -0.1 and 0.3, a draw a quarter of the way up
      // gives 0.0, and equal bounds give that value itself. On false, control falls through to
      // numpy's call at the end.
      if (probability::drawUniform(lows, highs, drawn, 6)) {
        const pose::Pose offset = pose::Pose::fromTransform(
            {Eigen::Vector3d(drawn[0], drawn[1], drawn[2]), Eigen::Vector3d(drawn[3], drawn[4], drawn[5])});
        // The task pose is asked for after the draw, in the same order as on the numpy path below.
        py::object task = taskPoseOf(self);
        if (bind::isExactly<pose::Pose>(task))
          return py::reinterpret_steal<py::object>(
              pose::newPoseObject(composed(bind::exactCppPart<pose::Pose>(task), offset)));
        // The draw has been made, so this case must finish here; falling through to the numpy path
        // would draw a second time and shift a seeded sequence.
        return compose(task, py::cast(offset));
      }
    }
  }
  py::object offset = py::cast(pose::Pose());
  // One call with two vectors of six draws all components together. The result is written into
  // offset in place, which is fine as offset was made for this call alone, and it has to happen
  // before the composition.
  py::object u = py::module_::import("numpy").attr("random").attr("uniform")(
      py::arg("low") = bind::callMethod(lowerBound(self), "toVector"),
      py::arg("high") = bind::callMethod(upperBound(self), "toVector"));
  bind::callMethod(offset, "fromVector", py::arg("u") = u);
  return compose(bind::callMethod(self, "getTaskPose"), offset);
}

// Reads through the getters, so a subclass that overrides them is saved as it presents itself. The
// base pose is not part of this message.
py::object getConfig(py::object self) {
  py::object config = bind::messageClass("task_pb2", "TaskRegionConfig")();
  config.attr("pose").attr("CopyFrom")(conversions::pose3ToPb(bind::callMethod(self, "getRelativePose")));
  config.attr("min").attr("CopyFrom")(conversions::spatial3ToPb(bind::callMethod(lowerBound(self), "toVector")));
  config.attr("max").attr("CopyFrom")(conversions::spatial3ToPb(bind::callMethod(upperBound(self), "toVector")));
  return config;
}

pose::Pose poseFromSpatial3(py::handle message) {
  pose::Pose pose;
  // Counterpart of the min and max fields in getConfig, which hold the six components of a bound
  // rather than a pose message.
  pose.fromVector(conversions::pbToSpatial3(message));
  return pose;
}

// All three poses are read before the first is applied.
void setConfig(py::object self, py::object config) {
  // Conversion errors therefore surface while the region still has its old values.
  py::object relative = py::cast(conversions::pbToPose3(config.attr("pose")));
  py::object lower = py::cast(poseFromSpatial3(config.attr("min")));
  py::object upper = py::cast(poseFromSpatial3(config.attr("max")));
  bind::callMethod(self, "setRelativePose", py::arg("pose") = relative);
  // Between this call and the next, the new lower bound is paired with the old upper one. Moving x
  // from [0, 0.1] to [0.5, 0.8] passes through [0.5, 0.1], so an order test inside the setters
  // would reject a valid config.
  bind::callMethod(self, "setLowerBound", py::arg("pose") = lower);
  bind::callMethod(self, "setUpperBound", py::arg("pose") = upper);
}

}  // namespace

py::object sampleTaskPose(py::handle region) {
  // Only sampleTaskPose itself is tested here; sampleTaskPoseOf checks the methods it relies on.
  // The borrowed object adds a reference that holds the region for the length of the call.
  if (ownMethod(region, "sampleTaskPose")) return sampleTaskPoseOf(py::reinterpret_borrow<py::object>(region));
  return bind::callMethod(region, "sampleTaskPose");
}

py::object taskPose(py::handle region) {
  // As above, taskPoseOf makes its own tests for getBasePose and getRelativePose.
  if (ownMethod(region, "getTaskPose")) return taskPoseOf(py::reinterpret_borrow<py::object>(region));
  return bind::callMethod(region, "getTaskPose");
}

void TaskRegion::init(py::handle self, py::handle workspace, py::handle name, py::handle pose, py::handle lower,
                      py::handle upper) {
  construct(self, [&] {
    // The node's state comes first, as the properties and the chain are added on top of it.
    node::Node::init(self, workspace, name, py::str("./"), py::none(), node::Node::noLinkFrames());
    py::object type = py::type::of<pose::Pose>();
    property::registerAccessorSetting(self, "_pose", "Relative Pose", type, pose, "getRelativePose", "setRelativePose");
    property::registerAccessorSetting(self, "_lower", "Lower Bound", type, lower, "getLowerBound", "setLowerBound");
    property::registerAccessorSetting(self, "_upper", "Upper Bound", type, upper, "getUpperBound", "setUpperBound");
    // Needs the properties, since it reads through the getters, and comes before the chain so that
    // none is built for bounds that are out of order.
    requireOrderedBounds(lowerBound(self), upperBound(self));
    // Called by name on the instance, so a subclass can supply its own _setupChain.
    bind::callMethod(self, "_setupChain");
  });
}

void bindModule(py::module_& m) {
  // These imports must come first: pybind11 needs Node registered before a class can derive from
  // it, and Pose registered before the default arguments below can be cast to Python objects.
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.node");
  py::module_::import("halvorn.visual");
  py::module_::import("halvorn.pose");
  py::module_::import("halvorn.conversions");
  py::module_::import("halvorn.shape");
  py::module_::import("draxen.api.dynamics_pb2");
  py::module_::import("draxen.api.task_pb2");
  m.doc() = "TaskRegion: a box of admissible task poses, carried by an item, with its Corner enumeration.";

  // Made once, like default arguments; shared by every region built without them.
  py::object default_pose = py::cast(pose::Pose()), default_lower = py::cast(pose::Pose()),
             default_upper = py::cast(pose::Pose());
  bind::ModelClass<TaskRegion, node::Node> cls(
      m, "TaskRegion",
      "A box of admissible task poses: the task frame stands at the relative pose on the base pose (which the "
      "region's item hands it), and sampled poses are offset from it in that frame by a 6-vector [x, y, z, rx, ry, "
      "rz] drawn uniformly between the lower and the upper bound's. Drawn as a translucent blue box over the two "
      "bound positions, with the task frame.");
  // arg_v carries the text to show for a default, so the signature reads Pose() instead of the
  // object's repr.
  cls.init(
         [](py::object self, shown::Workspace workspace, shown::Str name, bind::Instance<pose::Pose> pose,
            bind::Instance<pose::Pose> lower, bind::Instance<pose::Pose> upper) {
           TaskRegion::init(self, workspace, name, pose.object(), lower.object(), upper.object());
         },
         py::arg("workspace"), py::arg("name"), py::arg_v("pose", default_pose, "Pose()"),
         py::arg_v("lower", default_lower, "Pose()"), py::arg_v("upper", default_upper, "Pose()"),
         "A task region called name in workspace, with relative pose `pose` and bounds lower and upper. ValueError "
         "\"Task Region bounds cannot overlap\" when a component of lower's 6-vector exceeds upper's; the region "
         "is then not registered.")
      .def("setRelativePose", &setRelativePose, py::arg("pose"),
           "Store pose as the relative pose and make it the base pose of the region's joint.")
      .def(
          "getRelativePose", [](py::object self) -> shown::Pose { return self.attr("_pose").attr("_data"); },
          "The relative pose, itself.")
      .def("setLowerBound", &setLowerBound, py::arg("pose"),
           "Store pose as the lower bound and refit the box to the two bound positions. No bound test.")
      .def(
          "getLowerBound", [](py::object self) -> shown::Pose { return self.attr("_lower").attr("_data"); },
          "The lower bound, itself.")
      .def("setUpperBound", &setUpperBound, py::arg("pose"),
           "Store pose as the upper bound and refit the box to the two bound positions. No bound test.")
      .def(
          "getUpperBound", [](py::object self) -> shown::Pose { return self.attr("_upper").attr("_data"); },
          "The upper bound, itself.")
      .def("getTaskPose", shown::as<shown::Pose(py::object)>(&taskPoseOf),
           "A new Pose: the base pose composed with the relative pose.")
      .def("sampleTaskPose", shown::as<shown::Pose(py::object)>(&sampleTaskPoseOf),
           "A new Pose: the task pose composed with an offset whose 6-vector is one np.random.uniform draw between "
           "the bounds' 6-vectors, so np.random.seed repeats it.")
      .def("_getConfig", shown::as<shown::task_pb2::TaskRegionConfig(py::object)>(&getConfig),
           "A new task_pb2.TaskRegionConfig: the relative pose, and the bounds' 6-vectors in min and max.")
      .def("_setConfig", shown::as<void(py::object, shown::task_pb2::TaskRegionConfig)>(&setConfig), py::arg("config"),
           "Set the relative pose, the lower and the upper bound from a task_pb2.TaskRegionConfig. No bound test.")
      .def("_setupChain", &setupChain,
           "Build the chain: links \"{name}-base\" and \"{name}-body\" joined by the fixed joint \"{name}-joint\" at "
           "the relative pose; the body link holds the box. Shows the box and the body link's frame.")
      .def(
          "_getBodyName", [](py::object self) { return nameOf(self) + "-body"; },
          "The body link's name: the region's name followed by \"-body\".")
      .def(
          "_getJointName", [](py::object self) { return nameOf(self) + "-joint"; },
          "The joint's name: the region's name followed by \"-joint\".")
      .def("_getVisualRegion", shown::as<shown::VisualObstacle(py::object)>(&visualRegion),
           "The box: the one visual obstacle of the body link. AssertionError when there is not exactly one.")
      .def(
          "_setVisualRelativePose",
          [](py::object self, shown::Pose pose) {
            // The joint is looked up by name on each call, so this works only once _setupChain has
            // put it into the chain.
            self.attr("_chain")
                .attr("_getJoint")(py::arg("name") = bind::callMethod(self, "_getJointName"))
                .attr("setBasePose")(py::arg("pose") = pose);
          },
          py::arg("pose"), "Make pose the base pose of the region's joint.")
      .def("_setVisualRegion",
           shown::as<void(py::object, shown::Union<shown::Sequence<shown::Float>, shown::NdArray>,
                          shown::Union<shown::Sequence<shown::Float>, shown::NdArray>)>(&setVisualRegion),
           py::arg("lower"), py::arg("upper"),
           "Size the box to upper - lower (two positions of three numbers) and centre it at their midpoint.");
  // The base pose has a state message of its own, apart from the config that holds the relative
  // pose and the bounds.
  node::defineBasePoseState<shown::task_pb2::TaskRegionState>(cls, "task_pb2", "TaskRegionState");
  bind::defineFactory<shown::task_pb2::TaskRegionConfig, shown::Workspace>(
      cls, node::kWorkspaceOwner,
      "A new TaskRegion called name in workspace, configured from a task_pb2.TaskRegionConfig. When "
      "the message cannot be applied, the region is withdrawn again.");
  // Bit 0 of the value marks the negative side of x, bit 1 of y, bit 2 of z.
  cls.cls().attr("Corner") = bind::defineMessageEnum<shown::TaskRegionCorner>(
      m, "TaskRegion.Corner",
      {{"POSX_POSY_POSZ", 0},
       {"NEGX_POSY_POSZ", 1},
       {"POSX_NEGY_POSZ", 2},
       {"NEGX_NEGY_POSZ", 3},
       {"POSX_POSY_NEGZ", 4},
       {"NEGX_POSY_NEGZ", 5},
       {"POSX_NEGY_NEGZ", 6},
       {"NEGX_NEGY_NEGZ", 7}},
      {"task_pb2", "TaskRegionCorner"},
      "The eight corners of a task region's box, by the side (POS, NEG) of x, y and z; stored in messages as the "
      "task_pb2.TaskRegionCorner value of the same name.");
}

}  // namespace halvorn::task
