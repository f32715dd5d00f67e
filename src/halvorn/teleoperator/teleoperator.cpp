#include "teleoperator/teleoperator.h"

#include <PyVTKObject.h>
#include <vtkCallbackCommand.h>
#include <vtkObjectFactory.h>
#include <vtkPythonUtil.h>
#include <vtkWeakPointerBase.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/logging.h"
#include "common/numpy.h"
#include "common/pyobject.h"
#include "common/tree.h"
#include "dynamics/link.h"
#include "ik/inverse_kinematics.h"
#include "pose/pose.h"
#include "robot/robot.h"
#include "visual/frames.h"

namespace halvorn::teleoperator {
namespace {

constexpr double kDefaultGain = 0.5;
constexpr const char* kClassName = "TeleoperatorInterface";
constexpr const char* kSingular = "Kinematics are singular, try moving the tool";

// Classes the teleoperator builds and the names of its attributes, made once with the module
// (deliberately leaked: they live as long as the interpreter).
struct Classes {
  py::handle trackball, solver, chain, pose;
  // The methods as bound, which the event calls in C++ while an object still uses them.
  py::handle get_pose, origin_link, update_visuals;
};
Classes& classes() {
  static Classes c;
  return c;
}
struct Names {
  bind::Name trackball{"_trackball"}, gain{"_gain"}, workspace{"_workspace"}, robot{"_robot"}, tool{"_tool"},
      ik{"_ik"}, active{"_active"}, defaultGain{"DEFAULT_GAIN"};
};
const Names& names() {
  static const Names* n = new Names();
  return *n;
}

PyTypeObject& teleoperatorType();
bool isExactly(py::handle self) { return Py_TYPE(self.ptr()) == &teleoperatorType(); }

// The instance's attribute, as Python reads it: straight from the __dict__ for the teleoperator's
// own type (which defines no descriptor of these names), else through the attribute protocol, so
// that a subclass's descriptor is honoured.
py::object get(py::handle self, const bind::Name& name) {
  if (isExactly(self))
    if (py::handle value = bind::dictItem(self, name)) return py::reinterpret_borrow<py::object>(value);
  PyObject* value = PyObject_GetAttr(self.ptr(), name.ptr());
  if (!value) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}
void set(py::handle self, const bind::Name& name, py::handle value) {
  if (PyObject_SetAttr(self.ptr(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

void handleEvent(py::handle self);
void reportFailure();

// The command VTK calls. Its state lives in the Python object's __dict__, where scripts,
// subclasses and the garbage collector see it, so the command keeps its Python object for as long
// as it lives (`self_`, taken by __init__). An instance of a Python subclass is this same C++
// command; VTK reaches the subclass's overrides through `self_`.
class TeleoperatorInterface : public vtkCallbackCommand {
 public:
  static TeleoperatorInterface* New();
  vtkTypeMacro(TeleoperatorInterface, vtkCallbackCommand);

  TeleoperatorInterface(const TeleoperatorInterface&) = delete;
  TeleoperatorInterface& operator=(const TeleoperatorInterface&) = delete;

  // Called by VTK for a C++ observer (Python's AddObserver wraps the object's __call__ instead).
  // Nothing may leave towards VTK: whatever goes wrong, even the activity test, ends as a log line.
  void Execute(vtkObject* caller, unsigned long event, void* /*callData*/) override {
    if (!Py_IsInitialized() || _Py_IsFinalizing()) return;
    py::gil_scoped_acquire gil;
    if (!self_) return;  // never set up by __init__: it has nothing to move
    py::object self = py::reinterpret_borrow<py::object>(self_);
    try {
      if (isExactly(self)) {
        handleEvent(self);
      } else {
        // A subclass may override __call__; a caller being deleted is not handed out.
        py::object sender = py::none();
        if (caller && caller->GetReferenceCount() > 0)
          sender = py::reinterpret_steal<py::object>(vtkPythonUtil::GetObjectFromPointer(caller));
        self(sender, event);
      }
    } catch (...) {
      reportFailure();
    }
  }

  // The strong reference that keeps the Python object while the command lives, or null.
  PyObject* self_ = nullptr;

 protected:
  TeleoperatorInterface() = default;
  ~TeleoperatorInterface() override {
    // VTK 9.1 frees a command through vtkCommand::UnRegister(), which, unlike vtkObjectBase's, does
    // not clear the weak pointers to it; and VTK's Python layer takes one whenever a wrapper of a
    // subclass, or with attributes, is freed (kept as a "ghost" if the command outlives it).
    // Cleared here, or they point into freed memory.
    if (this->WeakPointers) {
      std::vector<vtkWeakPointerBase*> weak;
      for (vtkWeakPointerBase** p = this->WeakPointers; *p; ++p) weak.push_back(*p);
      for (vtkWeakPointerBase* w : weak) *w = nullptr;
    }
    // While the Python object lives, VTK's map of wrappers holds this command: it is freed with
    // `self_` still set only when that map goes, after the interpreter. The reference is left.
    self_ = nullptr;
  }
};
vtkStandardNewMacro(TeleoperatorInterface);

TeleoperatorInterface* commandOf(PyObject* object) {
  return static_cast<TeleoperatorInterface*>(reinterpret_cast<PyVTKObject*>(object)->vtk_ptr);
}

void reportFailure() {
  std::string detail;
  try {
    throw;
  } catch (py::error_already_set& e) {
    detail = e.what();
  } catch (std::exception& e) {
    detail = e.what();
  } catch (...) {
    detail = "unknown error";
  }
  try {
    bind::logWarning(kSingular);
    bind::logDebug("Teleoperator step dropped: " + detail);
  } catch (py::error_already_set&) {
    PyErr_Clear();
  } catch (...) {
  }
}

// ---- the operations, on the Python object --------------------------------------------------

void setActive(py::handle self, py::handle active) {
  // The trackball's show refuses (TypeError) what it cannot take as a bool: asked first, so that a
  // refused flag is not stored.
  get(self, names().trackball).attr("show")(py::arg("show") = active);
  set(self, names().active, active);
}

bool getActive(py::handle self) {
  const Names& n = names();
  if (!bind::isTrue(get(self, n.active))) return false;
  return !get(self, n.workspace).is_none() && !get(self, n.robot).is_none() && !get(self, n.ik).is_none();
}

void resetPose(py::handle self) {
  py::object pose = get(self, names().tool).attr("getToolPose")();
  get(self, names().trackball).attr("setPose")(py::arg("pose") = pose);
}

void updatePosesForRender(py::handle self) {
  const Classes& c = classes();
  py::object workspace = get(self, names().workspace);
  py::object link;
  py::handle origin = bind::dictItem(workspace, "_origin_link");
  if (origin && bind::usesMethod(workspace, "_getOriginLink", c.origin_link))
    link = py::reinterpret_borrow<py::object>(origin);
  else
    link = workspace.attr("_getOriginLink")();
  if (bind::isExactly<dynamics::Link>(link) && bind::classUsesMethod(c.chain, "_updateVisualElementsRecursive", c.update_visuals))
    dynamics::updateVisualElements(link, core::RigidTransform());
  else
    c.chain.attr("_updateVisualElementsRecursive")(py::arg("link") = link, py::arg("base_pose") = c.pose());
}

// The trackball's getPose(): read in C++ while it is ours.
py::object trackballPose(py::handle trackball) {
  if (bind::isExactly<visual::VisualTrackball>(trackball) && bind::usesMethod(trackball, "getPose", classes().get_pose))
    return py::reinterpret_steal<py::object>(pose::newPoseObject(bind::exactCppPart<visual::VisualTrackball>(trackball).pose()));
  return trackball.attr("getPose")();
}

// The event: one solver step towards the trackball while active. Calls that a subclass may
// override go through the object; the teleoperator's own type takes the direct path.
void handleEvent(py::handle self) {
  const bool exact = isExactly(self);
  if (!(exact ? getActive(self) : bind::isTrue(self.attr("getActive")()))) return;
  try {
    const Names& n = names();
    py::object target = exact ? trackballPose(get(self, n.trackball)) : get(self, n.trackball).attr("getPose")();
    py::object solver = get(self, n.ik), robot = get(self, n.robot);
    // Solved and written as one step when the solver's robot is the one moved and all is ours: the
    // robot is then written once, with the answer, instead of solve's set and restore around it.
    if (std::optional<Eigen::VectorXd> answer = ik::solveForWriter(solver, target, robot)) {
      robot::Robot::setPositions(robot, answer->data(), static_cast<size_t>(answer->size()), true);
    } else {
      py::object positions = solver.attr("solve")(target);
      robot.attr("setPositions")(py::arg("positions") = positions);
    }
    if (exact)
      updatePosesForRender(self);
    else
      self.attr("_updatePosesForRender")();
  } catch (...) {
    reportFailure();
  }
}

void construct(py::handle self) {
  const Names& n = names();
  set(self, n.trackball, classes().trackball());
  set(self, n.gain, get(self, n.defaultGain));  // a subclass's value wins
  for (const bind::Name* name : {&n.workspace, &n.robot, &n.tool, &n.ik}) set(self, *name, py::none());
  if (isExactly(self))
    setActive(self, py::bool_(false));
  else
    self.attr("setActive")(py::arg("active") = false);
}

void setRobotAndToolFrame(py::handle self, py::handle robotName, py::handle toolName) {
  const Names& n = names();
  py::object workspace = get(self, n.workspace);
  if (workspace.is_none()) {
    bind::logError("Set the workspace for the Teleoperator");
    return;
  }
  py::object robot = workspace.attr("getRobot")(py::arg("name") = robotName);
  py::object frame = robot.attr("getToolFrame")(py::arg("name") = toolName);
  py::object ik = classes().solver(py::arg("robot") = robot, py::arg("tool") = toolName, py::arg("max_iter") = 1,
                                   py::arg("gain") = get(self, n.gain));
  set(self, n.robot, robot);
  set(self, n.tool, frame);
  set(self, n.ik, ik);
  if (isExactly(self))
    resetPose(self);
  else
    self.attr("resetPose")();
}

// ---- CPython entry points ------------------------------------------------------------------

// Runs one method body with pybind11's error translation, as a CPython entry point; the object
// is held while it runs.
template <typename Body>
PyObject* guarded(PyObject* o, Body&& body) {
  py::object keep = py::reinterpret_borrow<py::object>(o);
  try {
    return body(keep).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

bool parse(PyObject* args, PyObject* kwds, const char* format, const char** argNames, PyObject** a = nullptr,
           PyObject** b = nullptr) {
  return PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(argNames), a, b) != 0;
}

py::object none() { return py::none(); }

int initSlot(PyObject* o, PyObject* args, PyObject* kwds) {
  static const char* argNames[] = {nullptr};
  if (!parse(args, kwds, ":__init__", argNames)) return -1;
  TeleoperatorInterface* t = commandOf(o);
  if (t->self_) return 0;  // a second __init__ is ignored, as for the library's other classes
  PyObject* result = guarded(o, [](py::handle self) {
    construct(self);
    return none();
  });
  if (!result) return -1;
  Py_DECREF(result);
  // Only a finished object is kept: one whose __init__ failed is freed with its last reference.
  Py_INCREF(o);
  t->self_ = o;
  return 0;
}

PyObject* initMethod(PyObject* o, PyObject* args, PyObject* kwds) {
  if (initSlot(o, args, kwds) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* setWorkspace(PyObject* o, PyObject* args, PyObject* kwds) {
  static const char* argNames[] = {"workspace", nullptr};
  PyObject* workspace = nullptr;
  if (!parse(args, kwds, "O:setWorkspace", argNames, &workspace)) return nullptr;
  return guarded(o, [&](py::handle self) {
    set(self, names().workspace, workspace);
    return none();
  });
}

PyObject* setRobotAndToolFrameMethod(PyObject* o, PyObject* args, PyObject* kwds) {
  static const char* argNames[] = {"robot", "tool", nullptr};
  PyObject* robot = nullptr;
  PyObject* tool = nullptr;
  if (!parse(args, kwds, "OO:setRobotAndToolFrame", argNames, &robot, &tool)) return nullptr;
  return guarded(o, [&](py::handle self) {
    setRobotAndToolFrame(self, robot, tool);
    return none();
  });
}

PyObject* setActiveMethod(PyObject* o, PyObject* args, PyObject* kwds) {
  static const char* argNames[] = {"active", nullptr};
  PyObject* active = nullptr;
  if (!parse(args, kwds, "O:setActive", argNames, &active)) return nullptr;
  return guarded(o, [&](py::handle self) {
    setActive(self, active);
    return none();
  });
}

PyObject* getActiveMethod(PyObject* o, PyObject* /*unused*/) {
  return guarded(o, [](py::handle self) { return py::object(py::bool_(getActive(self))); });
}

PyObject* setGain(PyObject* o, PyObject* args, PyObject* kwds) {
  static const char* argNames[] = {"gain", nullptr};
  PyObject* gain = nullptr;
  if (!parse(args, kwds, "O:setGain", argNames, &gain)) return nullptr;
  return guarded(o, [&](py::handle self) {
    set(self, names().gain, gain);
    return none();
  });
}

PyObject* getGain(PyObject* o, PyObject* /*unused*/) {
  return guarded(o, [](py::handle self) { return get(self, names().gain); });
}

PyObject* resetPoseMethod(PyObject* o, PyObject* /*unused*/) {
  return guarded(o, [](py::handle self) {
    resetPose(self);
    return none();
  });
}

PyObject* getTrackball(PyObject* o, PyObject* /*unused*/) {
  return guarded(o, [](py::handle self) { return get(self, names().trackball); });
}

PyObject* updatePosesForRenderMethod(PyObject* o, PyObject* /*unused*/) {
  return guarded(o, [](py::handle self) {
    updatePosesForRender(self);
    return none();
  });
}

// `caller` and `evId` are not looked at: every event steps alike. Unlike VTK's own call, an error
// of the activity test reaches a Python caller.
PyObject* callSlot(PyObject* o, PyObject* args, PyObject* kwds) {
  static const char* argNames[] = {"caller", "evId", nullptr};
  PyObject* caller = nullptr;
  PyObject* event = nullptr;
  if (!parse(args, kwds, "OO:__call__", argNames, &caller, &event)) return nullptr;
  return guarded(o, [](py::handle self) {
    handleEvent(self);
    return none();
  });
}

// The collector's view. The object owns its __dict__, which VTK's wrapper does not show, and,
// through its command, the reference `self_` to itself: that one is shown only while the Python
// object holds the command alone (reference count 1). While VTK holds the command too, the
// object stays alive, whatever refers to it.
bool ownsItself(PyObject* o) {
  TeleoperatorInterface* t = commandOf(o);
  return t && t->self_ == o && t->GetReferenceCount() == 1;
}

int traverseSlot(PyObject* o, visitproc visit, void* arg) {
  Py_VISIT(reinterpret_cast<PyVTKObject*>(o)->vtk_dict);
  if (ownsItself(o)) Py_VISIT(o);
  return PyVTKObject_Traverse(o, visit, arg);
}

int clearSlot(PyObject* o) {
  if (ownsItself(o)) {
    commandOf(o)->self_ = nullptr;
    Py_DECREF(o);
  }
  return 0;
}

PyMethodDef kMethods[] = {
    // Beside the init slot, so that the signature is seen.
    {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(initMethod)),
     METH_VARARGS | METH_KEYWORDS | METH_COEXIST,
     "__init__($self, /)\n--\n\nAn inactive teleoperator with a hidden trackball and nothing to move yet."},
    {"setWorkspace", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setWorkspace)),
     METH_VARARGS | METH_KEYWORDS,
     "setWorkspace($self, workspace)\n--\n\nThe workspace whose robot is jogged and whose visuals are refreshed."},
    {"setRobotAndToolFrame", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setRobotAndToolFrameMethod)),
     METH_VARARGS | METH_KEYWORDS,
     "setRobotAndToolFrame($self, robot, tool)\n--\n\nJog the named robot's named tool frame; the trackball "
     "jumps to it."},
    {"setActive", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setActiveMethod)),
     METH_VARARGS | METH_KEYWORDS, "setActive($self, active)\n--\n\nStart or stop following the trackball."},
    {"getActive", getActiveMethod, METH_NOARGS,
     "getActive($self)\n--\n\nWhether events move the robot: active and fully configured."},
    {"setGain", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setGain)), METH_VARARGS | METH_KEYWORDS,
     "setGain($self, gain)\n--\n\nThe gain of the next solver made by setRobotAndToolFrame."},
    {"getGain", getGain, METH_NOARGS, "getGain($self)\n--\n\nThe stored gain."},
    {"resetPose", resetPoseMethod, METH_NOARGS,
     "resetPose($self)\n--\n\nPut the trackball at the tool frame's current pose."},
    {"_getTrackball", getTrackball, METH_NOARGS, "_getTrackball($self)\n--\n\nThe trackball to draw."},
    {"_updatePosesForRender", updatePosesForRenderMethod, METH_NOARGS,
     "_updatePosesForRender($self)\n--\n\nPlace every visual of the workspace at its world pose."},
    // Beside the call slot, so that the signature is seen.
    {"__call__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(callSlot)),
     METH_VARARGS | METH_KEYWORDS | METH_COEXIST,
     "__call__($self, caller, evId)\n--\n\nOne event: a solver step towards the trackball while active."},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef kNoVtkMethods[] = {{nullptr, nullptr, 0, nullptr}};

vtkObjectBase* makeCommand() { return TeleoperatorInterface::New(); }

PyTypeObject& teleoperatorType() {
  static PyTypeObject type = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(&t, 1);
    t.tp_name = "halvorn.teleoperator.TeleoperatorInterface";
    t.tp_basicsize = sizeof(PyVTKObject);
    t.tp_dealloc = PyVTKObject_Delete;
    t.tp_repr = PyVTKObject_Repr;
    t.tp_call = callSlot;
    t.tp_str = PyVTKObject_String;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_setattro = PyObject_GenericSetAttr;
    t.tp_as_buffer = &PyVTKObject_AsBuffer;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "Jogs a robot's tool frame after a trackball: a VTK command to register with AddObserver.";
    t.tp_traverse = traverseSlot;
    t.tp_clear = clearSlot;
    t.tp_weaklistoffset = offsetof(PyVTKObject, vtk_weakreflist);
    t.tp_methods = kMethods;
    t.tp_dictoffset = offsetof(PyVTKObject, vtk_dict);
    t.tp_init = initSlot;
    t.tp_new = PyVTKObject_New;
    t.tp_free = PyObject_GC_Del;
    return t;
  }();
  return type;
}

}  // namespace

void bindModule(py::module_& m) {
  py::module_ core = py::module_::import("vtkmodules.vtkCommonCore");
  Classes& c = classes();
  c.trackball = py::module_::import("halvorn.visual").attr("VisualTrackball").cast<py::object>().release();
  c.solver = py::module_::import("halvorn.ik").attr("InverseKinematics").cast<py::object>().release();
  c.chain = py::module_::import("halvorn.dynamics").attr("_Chain").cast<py::object>().release();
  c.pose = py::module_::import("halvorn.pose").attr("Pose").cast<py::object>().release();
  c.get_pose = py::getattr(c.trackball, "getPose").release();
  c.origin_link = py::getattr(py::module_::import("halvorn.workspace").attr("Workspace"), "_getOriginLink").release();
  c.update_visuals = py::getattr(c.chain, "_updateVisualElementsRecursive").release();
  names();

  PyTypeObject* type = &teleoperatorType();
  if (!(type->tp_flags & Py_TPFLAGS_READY)) {
    type->tp_base = reinterpret_cast<PyTypeObject*>(core.attr("vtkCallbackCommand").ptr());
    PyTypeObject* added = PyVTKClass_Add(type, kNoVtkMethods, kClassName, &makeCommand);
    if (added != type) throw std::runtime_error("a VTK class named TeleoperatorInterface already exists");
    if (PyDict_SetItemString(type->tp_dict, "DEFAULT_GAIN", py::float_(kDefaultGain).ptr()) < 0 ||
        PyType_Ready(type) < 0)
      throw py::error_already_set();
  }
  m.attr("TeleoperatorInterface") = py::handle(reinterpret_cast<PyObject*>(type));
  m.attr("DEFAULT_GAIN") = kDefaultGain;
}

}  // namespace halvorn::teleoperator
