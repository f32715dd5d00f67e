#include "teleoperator/teleoperator.h"

#include <PyVTKObject.h>
#include <vtkCallbackCommand.h>
#include <vtkObjectFactory.h>
#include <vtkPythonUtil.h>

#include <cstddef>
#include <exception>
#include <string>

#include "common/logging.h"

namespace halvorn::teleoperator {
namespace {

constexpr double kDefaultGain = 0.5;
constexpr const char* kClassName = "TeleoperatorInterface";
constexpr const char* kSingular = "Kinematics are singular, try moving the tool";

// Classes the teleoperator builds, imported once with the module (deliberately leaked: they live
// as long as the interpreter).
struct Classes {
  py::handle trackball, solver, chain, pose;
};
Classes& classes() {
  static Classes c;
  return c;
}

py::object orNone(const py::object& value) { return value ? value : py::none(); }

// The command VTK calls. The state lives here rather than in the wrapper's __dict__: VTK may call
// the command while no Python wrapper of it exists.
class TeleoperatorInterface : public vtkCallbackCommand {
 public:
  static TeleoperatorInterface* New();
  vtkTypeMacro(TeleoperatorInterface, vtkCallbackCommand);

  TeleoperatorInterface(const TeleoperatorInterface&) = delete;
  TeleoperatorInterface& operator=(const TeleoperatorInterface&) = delete;

  // Nothing may leave towards VTK: whatever goes wrong, even the activity test, ends as a log line.
  void Execute(vtkObject* /*caller*/, unsigned long /*event*/, void* /*callData*/) override {
    py::gil_scoped_acquire gil;
    try {
      handleEvent();
    } catch (...) {
      reportFailure();
    }
  }

  bool active() const {
    if (!active_ || !py::bool_(active_)) return false;
    return !orNone(workspace_).is_none() && !orNone(robot_).is_none() && !orNone(ik_).is_none();
  }

  void handleEvent() {
    if (!active()) return;
    // Strong references: any call below may reconfigure the teleoperator.
    py::object trackball = trackball_, ik = ik_, robot = robot_, workspace = workspace_;
    try {
      py::object target = trackball.attr("getPose")();
      py::object positions = ik.attr("solve")(target);
      robot.attr("setPositions")(py::arg("positions") = positions);
      updatePosesForRender(workspace);
    } catch (...) {
      reportFailure();
    }
  }

  static void updatePosesForRender(const py::object& workspace) {
    py::object link = workspace.attr("_getOriginLink")();
    classes().chain.attr("_updateVisualElementsRecursive")(py::arg("link") = link,
                                                            py::arg("base_pose") = classes().pose());
  }

  py::object trackball_, gain_, workspace_, robot_, tool_, ik_, active_;

 protected:
  // Made only through Python (the wrapper's constructor), so the GIL is held here.
  TeleoperatorInterface() {
    try {
      trackball_ = classes().trackball();
      gain_ = py::float_(kDefaultGain);
      workspace_ = robot_ = tool_ = ik_ = py::none();
      active_ = py::bool_(false);
      trackball_.attr("show")(py::arg("show") = active_);
    } catch (py::error_already_set&) {
      // Left unconfigured: every operation then meets None.
    }
  }
  ~TeleoperatorInterface() override {
    // VTK may free the command after the interpreter has gone: then the references are left.
    if (Py_IsInitialized() && !_Py_IsFinalizing()) {
      py::gil_scoped_acquire gil;
      trackball_ = gain_ = workspace_ = robot_ = tool_ = ik_ = active_ = py::object();
    } else {
      for (py::object* o : {&trackball_, &gain_, &workspace_, &robot_, &tool_, &ik_, &active_}) o->release();
    }
  }

 private:
  static void reportFailure() {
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
};
vtkStandardNewMacro(TeleoperatorInterface);

TeleoperatorInterface* self(PyObject* object) {
  return static_cast<TeleoperatorInterface*>(reinterpret_cast<PyVTKObject*>(object)->vtk_ptr);
}

// Runs one method body with pybind11's error translation, as a CPython entry point.
template <typename Body>
PyObject* guarded(Body&& body) {
  try {
    return body().release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

bool parse(PyObject* args, PyObject* kwds, const char* format, const char** names, PyObject** a,
           PyObject** b = nullptr) {
  return PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(names), a, b) != 0;
}

void resetPose(TeleoperatorInterface* t) {
  py::object tool = orNone(t->tool_);
  py::object pose = tool.attr("getToolPose")();
  orNone(t->trackball_).attr("setPose")(py::arg("pose") = pose);
}

void setActive(TeleoperatorInterface* t, py::object active) {
  t->active_ = active;
  orNone(t->trackball_).attr("show")(py::arg("show") = active);
}

PyObject* setWorkspace(PyObject* o, PyObject* args, PyObject* kwds) {
  static const char* names[] = {"workspace", nullptr};
  PyObject* workspace = nullptr;
  if (!parse(args, kwds, "O:setWorkspace", names, &workspace)) return nullptr;
  self(o)->workspace_ = py::reinterpret_borrow<py::object>(workspace);
  Py_RETURN_NONE;
}

PyObject* setRobotAndToolFrame(PyObject* o, PyObject* args, PyObject* kwds) {
  static const char* names[] = {"robot", "tool", nullptr};
  PyObject* robotName = nullptr;
  PyObject* toolName = nullptr;
  if (!parse(args, kwds, "OO:setRobotAndToolFrame", names, &robotName, &toolName)) return nullptr;
  py::object keep = py::reinterpret_borrow<py::object>(o);
  return guarded([&] {
    TeleoperatorInterface* t = self(o);
    py::object workspace = orNone(t->workspace_);
    if (workspace.is_none()) {
      bind::logError("Set the workspace for the Teleoperator");
      return py::object(py::none());
    }
    py::handle tool(toolName);
    py::object robot = workspace.attr("getRobot")(py::arg("name") = py::handle(robotName));
    py::object frame = robot.attr("getToolFrame")(py::arg("name") = tool);
    py::object ik = classes().solver(py::arg("robot") = robot, py::arg("tool") = tool, py::arg("max_iter") = 1,
                                     py::arg("gain") = orNone(t->gain_));
    t->robot_ = robot;
    t->tool_ = frame;
    t->ik_ = ik;
    resetPose(t);
    return py::object(py::none());
  });
}

PyObject* setActiveMethod(PyObject* o, PyObject* args, PyObject* kwds) {
  static const char* names[] = {"active", nullptr};
  PyObject* active = nullptr;
  if (!parse(args, kwds, "O:setActive", names, &active)) return nullptr;
  py::object keep = py::reinterpret_borrow<py::object>(o);
  return guarded([&] {
    setActive(self(o), py::reinterpret_borrow<py::object>(active));
    return py::object(py::none());
  });
}

PyObject* getActive(PyObject* o, PyObject* /*unused*/) {
  py::object keep = py::reinterpret_borrow<py::object>(o);
  return guarded([&] { return py::object(py::bool_(self(o)->active())); });
}

PyObject* setGain(PyObject* o, PyObject* args, PyObject* kwds) {
  static const char* names[] = {"gain", nullptr};
  PyObject* gain = nullptr;
  if (!parse(args, kwds, "O:setGain", names, &gain)) return nullptr;
  self(o)->gain_ = py::reinterpret_borrow<py::object>(gain);
  Py_RETURN_NONE;
}

PyObject* getGain(PyObject* o, PyObject* /*unused*/) { return orNone(self(o)->gain_).release().ptr(); }

PyObject* resetPoseMethod(PyObject* o, PyObject* /*unused*/) {
  py::object keep = py::reinterpret_borrow<py::object>(o);
  return guarded([&] {
    resetPose(self(o));
    return py::object(py::none());
  });
}

PyObject* getTrackball(PyObject* o, PyObject* /*unused*/) { return orNone(self(o)->trackball_).release().ptr(); }

PyObject* updatePosesForRender(PyObject* o, PyObject* /*unused*/) {
  py::object keep = py::reinterpret_borrow<py::object>(o);
  return guarded([&] {
    TeleoperatorInterface::updatePosesForRender(orNone(self(o)->workspace_));
    return py::object(py::none());
  });
}

// `caller` and `evId` are not looked at: every event steps alike. Unlike VTK's own call, an error
// of the activity test reaches a Python caller.
PyObject* callSlot(PyObject* o, PyObject* args, PyObject* kwds) {
  static const char* names[] = {"caller", "evId", nullptr};
  PyObject* caller = nullptr;
  PyObject* event = nullptr;
  if (!parse(args, kwds, "OO:__call__", names, &caller, &event)) return nullptr;
  py::object keep = py::reinterpret_borrow<py::object>(o);
  return guarded([&] {
    self(o)->handleEvent();
    return py::object(py::none());
  });
}

PyMethodDef kMethods[] = {
    {"setWorkspace", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setWorkspace)),
     METH_VARARGS | METH_KEYWORDS,
     "setWorkspace($self, workspace)\n--\n\nThe workspace whose robot is jogged and whose visuals are refreshed."},
    {"setRobotAndToolFrame", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setRobotAndToolFrame)),
     METH_VARARGS | METH_KEYWORDS,
     "setRobotAndToolFrame($self, robot, tool)\n--\n\nJog the named robot's named tool frame; the trackball "
     "jumps to it."},
    {"setActive", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setActiveMethod)),
     METH_VARARGS | METH_KEYWORDS, "setActive($self, active)\n--\n\nStart or stop following the trackball."},
    {"getActive", getActive, METH_NOARGS,
     "getActive($self)\n--\n\nWhether events move the robot: active and fully configured."},
    {"setGain", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(setGain)), METH_VARARGS | METH_KEYWORDS,
     "setGain($self, gain)\n--\n\nThe gain of the next solver made by setRobotAndToolFrame."},
    {"getGain", getGain, METH_NOARGS, "getGain($self)\n--\n\nThe stored gain."},
    {"resetPose", resetPoseMethod, METH_NOARGS,
     "resetPose($self)\n--\n\nPut the trackball at the tool frame's current pose."},
    {"_getTrackball", getTrackball, METH_NOARGS, "_getTrackball($self)\n--\n\nThe trackball to draw."},
    {"_updatePosesForRender", updatePosesForRender, METH_NOARGS,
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
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "Jogs a robot's tool frame after a trackball: a VTK command to register with AddObserver.";
    t.tp_traverse = PyVTKObject_Traverse;
    t.tp_weaklistoffset = offsetof(PyVTKObject, vtk_weakreflist);
    t.tp_methods = kMethods;
    t.tp_dictoffset = offsetof(PyVTKObject, vtk_dict);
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
