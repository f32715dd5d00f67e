/*
 * Defines the Python classes RepeatRoutine, SequenceRoutine, Action and SleepRoutine. Their
 * constructors register settings and set the starting state, while ticking is left to tickTree,
 * which a TickKind tells what sort of node it has. The two composites also share the config
 * functions routineConfig and applyRoutineConfig, selected by RoutineKind. bindRoutines first
 * creates the classes, then registers the update bodies and the fast paths for _tick, because
 * those need the finished classes.
 */
#include <string>

#include "behavior/behavior.h"
#include "common/logging.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "property/settings.h"

namespace halvorn::behavior {
namespace {

// Stores a real Python bool whatever was passed: 1 or a non-empty string becomes True, None or an
// empty list becomes False.
py::object truthOf(py::handle value) { return py::bool_(bind::isTrue(value)); }

// The update hooks of Action and SleepRoutine; the tick runs them in place (registerUpdateBody).
py::object actionUpdateBody(py::handle, bool& running) {
  // The first update already ends the run. A plain action therefore takes two ticks: one that
  // starts it and returns RUNNING, and one that returns SUCCESS.
  running = false;
  return newStatus(successCode());
}
// The form Python sees as _onUpdate. The flag is dropped because the returned status says the
// same.
py::object actionUpdate(py::handle self) {
  bool running = false;
  return actionUpdateBody(self, running);
}

py::object sleepUpdateBody(py::handle self, bool& running) {
  py::object elapsed = minus(wallClock(), self.attr("_tic"));
  running = compare(elapsed, setting(self, "_duration_s"), Py_LT);
  // The status is derived from the flag, so a caller reading only one of them gets the same
  // answer.
  return newStatus(running ? runningCode() : successCode());
}
py::object sleepUpdate(py::handle self) {
  bool running = false;
  return sleepUpdateBody(self, running);
}

// _tick(self) of a routine or action of this module, without pybind11's argument matching: the run
// loop and the routines call it on every tick.
template <TickKind Kind>
PyObject* fastTick(PyObject* const* args, Py_ssize_t nargs) {
  // A call with any other number of arguments is turned down here with no Python error set, unlike
  // the failure branch below.
  if (nargs != 1) return nullptr;
  try {
    // release() passes the new reference on to the caller, as a C API function returning an object
    // must do.
    return tickTree(args[0], Kind).release().ptr();
  } catch (...) {
    // No C++ exception may leave this function, because its caller can be the interpreter's C
    // code, which cannot unwind it.
    return bind::raiseInFlight();
  }
}


// The last steps of a composite routine's constructor: "Allow Failure", then the run state.
void initAllowFailure(py::handle routine, py::handle allow_failure) {
  // No bounds are given, since truthOf can only yield True or False.
  property::registerInternalSetting(routine, "_allow_failure", "Allow Failure", builtin("bool"), truthOf(allow_failure));
  // The run state consists of plain attributes, not registered settings. It starts as that of an
  // unused pass: nothing counted, no message, no failure.
  py::setattr(routine, "_count", py::int_(0));
  py::setattr(routine, "_msg", py::str(""));
  py::setattr(routine, "_failed", py::bool_(false));
}

// _getConfig, _setConfig and _tick of a composite routine: its children are written, rebuilt and
// ticked by this module's loops, which recognise the class and these functions (kept in `slots`).
template <class Message, class Cls>
void defineComposite(Cls& cls, RoutineKind kind, TickKind tick, const char* get_doc, const char* set_doc,
                     const char* tick_doc, py::handle& type, py::handle& tick_slot, py::handle& get_slot,
                     py::handle& set_slot) {
  // kind and tick are captured by value, because the lambdas outlive this call. Message appears
  // only in the signatures, so each class shows its own message type in Python.
  cls.def(
         "_getConfig", [kind](py::object self) -> Message { return routineConfig(self, kind); }, get_doc)
      .def(
          "_setConfig", [kind](py::object self, Message config) { applyRoutineConfig(self, config, kind); },
          py::arg("config"), set_doc)
      .def(
          "_tick", [tick](py::object self) -> shown::common_pb2::Status { return tickTree(self, tick); }, tick_doc);
  // The slots are read after the definitions above; earlier, the lookup would find an inherited
  // function or none. Each release() keeps a reference for good, so the handles in the slots
  // cannot dangle, even if a script later replaces the attribute on the class.
  py::handle made = cls.cls();
  type = made;
  tick_slot = py::object(made.attr("_tick")).release();
  get_slot = py::object(made.attr("_getConfig")).release();
  set_slot = py::object(made.attr("_setConfig")).release();
}

void bindRepeat(py::module_& m) {
  bind::ModelClass<RepeatRoutine, Behavior> cls(
      m, "RepeatRoutine",
      "Runs its one child \"Repetitions\" times in a row, one child tick per tick. With \"Allow Failure\" a failed "
      "iteration counts like any other and the pass ends in failure; without it the failure is handed up at once.");
  cls.init(
      [](py::object self, shown::Project project, shown::Str name, shown::Int repetitions, shown::Bool allow_failure) {
        Behavior::init(self, project, name);
        // The conversion happens before registration, so 2.7 is stored as 2, and something int()
        // cannot convert raises here. The bounds of 1 and PROP_MAX_REPETITIONS belong to the
        // setting and are not applied to this first value.
        property::registerInternalSetting(self, "_repetitions", "Repetitions", builtin("int"),
                                          builtin("int")(repetitions), "",
                                          {py::int_(1), property::packageConstant("PROP_MAX_REPETITIONS")});
        initAllowFailure(self, allow_failure);
      },
      py::arg("project"), py::arg("name"), py::arg("repetitions") = 1, py::arg("allow_failure") = false,
      "A repeat of project called name; repetitions is stored as int() of it, allow_failure as its truth value, "
      "both unchecked.");
  // A reference, not a copy: defineComposite fills the handles of the shared record through it,
  // and bindRoutines reads them from there afterwards.
  Bound& b = bound();
  // The last four arguments are the slots for the type, _tick, _getConfig and _setConfig, in that
  // order. They all have the same type, so a swapped pair would still compile.
  defineComposite<shown::execution_pb2::RepeatRoutine>(
      cls, RoutineKind::kRepeat, TickKind::kRepeat,
      "A new execution_pb2.RepeatRoutine: the child's whole behaviour message in `behavior` (unset without "
      "a child), and the two settings. ValueError naming the routine and the count for more than one "
      "child, which the message cannot hold.",
      "Rebuild the child of config.behavior and append it (kept children stay), and write \"Repetitions\" "
      "and \"Allow Failure\" through their properties, all or none: when the child fails to build or a "
      "setting is refused, nothing is appended and both settings keep their values. ValueError for a "
      "message nested too deep.",
      "Tick the one child (AssertionError for no child or more than one) and return its RUNNING status or "
      "a failure that is not allowed as it is; at the end of an iteration, a new RUNNING status (logging "
      "the iteration that starts next) or, at the end of the pass, a new SUCCESS or FAILURE.",
      b.repeat, b.repeat_tick, b.repeat_get_config, b.repeat_set_config);
  cls.def(
      "setBehavior",
      [](py::object self, shown::Optional<shown::Behavior> behavior) {
        // The child is added through the Python method _addChild, so a subclass that overrides it
        // is respected. Nothing is replaced: a second call leaves two children, and both _tick and
        // _getConfig raise for that.
        if (bind::isTrue(behavior)) bind::callMethod(self, "_addChild", py::arg("child") = behavior);
      },
      py::arg("behavior"), "Append behavior as the last child; None (anything false) changes nothing.");
  registerKind("repeat_routine", cls.cls());
}

void bindSequence(py::module_& m) {
  bind::ModelClass<SequenceRoutine, Behavior> cls(
      m, "SequenceRoutine",
      "Runs its children one after the other, one child tick per tick. With \"Allow Failure\" a failing child is "
      "passed over and the pass ends in failure with the message of the latest one; without it the first failure "
      "ends the pass and is handed up.");
  cls.init(
      [](py::object self, shown::Project project, shown::Str name, shown::Bool allow_failure) {
        Behavior::init(self, project, name);
        // Called after Behavior::init, as in the repeat; a sequence has no setting besides this
        // one.
        initAllowFailure(self, allow_failure);
      },
      py::arg("project"), py::arg("name"), py::arg("allow_failure") = false,
      "A sequence of project called name; allow_failure is stored as its truth value.");
  Bound& b = bound();
  // RoutineKind and TickKind must name the same sort of routine: the first selects how children
  // are written and rebuilt, the second how they are ticked.
  defineComposite<shown::execution_pb2::SequenceRoutine>(
      cls, RoutineKind::kSequence, TickKind::kSequence,
      "A new execution_pb2.SequenceRoutine: each child's whole behaviour message, in order, and \"Allow "
      "Failure\".",
      "Replace the children by new ones rebuilt from the entries of config.behaviors in order (an entry of "
      "no known kind is skipped with the factory's warning) and write \"Allow Failure\" through its "
      "property, all or none: the old children are deleted only once every new one is built; when "
      "anything fails they stay, the same objects, and what was built is withdrawn. ValueError for a "
      "message nested too deep.",
      "Tick the current child (IndexError without one) and return its RUNNING status or a failure that "
      "is not allowed as it is; when a child finishes, a new RUNNING status or, after the last one, a new "
      "SUCCESS or FAILURE.",
      b.sequence, b.sequence_tick, b.sequence_get_config, b.sequence_set_config);
  cls.def(
      "addBehavior",
      [](py::object self, shown::Behavior behavior) {
        // Unlike setBehavior, there is no truth test, so an object that counts as false is handed
        // to _addChild as well.
        bind::callMethod(self, "_addChild", py::arg("child") = behavior);
      },
      py::arg("behavior"), "Append behavior as the last child.");
  registerKind("sequence_routine", cls.cls());
}

void bindAction(py::module_& m) {
  bind::ModelClass<Action, Behavior> cls(
      m, "Action",
      "A leaf of a program. A tick either starts a run (_onStart, and the held status turns RUNNING) or updates it "
      "(_onUpdate, whose status is held and returned; _onStop(status=...) when it is not RUNNING). Subclasses fill "
      "in the three hooks.");
  // The hooks defined below are defaults for subclasses to override. The default _onUpdate goes
  // through actionUpdateBody, the same function bindRoutines registers for the tick loop, so
  // calling the hook from Python and ticking in place give the same status.
  cls.init([](py::object self, shown::Project project, shown::Str name) { Action::init(self, project, name); },
           py::arg("project"), py::arg("name"), "An action of project called name, idle (status SUCCESS).")
      .def(
          "_onStart", [](py::object self) { bind::logInfo("Emulating behavior '" + nameOf(self) + "'"); },
          "Called when a run starts; logs that the behaviour is emulated.")
      .def(
          "_onUpdate", [](py::object self) -> shown::common_pb2::Status { return actionUpdate(self); },
          "Called on every later tick of a run; a new SUCCESS status.")
      .def(
          "_onStop", [](py::object, shown::common_pb2::Status) {}, py::arg("status"),
          "Called with the status that ended a run; does nothing.")
      .def(
          "_tick", [](py::object self) -> shown::common_pb2::Status { return tickTree(self, TickKind::kAction); },
          "Start a run (returning the held status, now RUNNING) or update it (returning what _onUpdate returned). "
          "An exception from _onUpdate leaves the action failed, so its next tick starts afresh.");
  bound().action = cls.cls();
  // Taken once _tick is defined, and released so that the handle keeps its function alive.
  bound().action_tick = py::object(cls.cls().attr("_tick")).release();
}

void bindSleep(py::module_& m) {
  bind::ModelClass<SleepRoutine, Action> cls(
      m, "SleepRoutine",
      "Waits: RUNNING from its start until \"Duration\" seconds of wall-clock time have passed, then SUCCESS.");
  cls.init(
         [](py::object self, shown::Project project, shown::Str name, shown::Float duration_s) {
           // Goes through Action::init and not straight to Behavior::init, because a sleep is
           // ticked as an action and needs the idle status set up there.
           Action::init(self, project, name);
           // The lower bound is 0 and None stands for no upper bound. float() turns the default 0
           // into 0.0, so the setting holds a float from the start.
           property::registerInternalSetting(self, "_duration_s", "Duration", builtin("float"),
                                             builtin("float")(duration_s), "s", {py::int_(0), py::none()});
         },
         py::arg("project"), py::arg("name"), py::arg("duration_s") = 0,
         "A sleep of project called name; duration_s is stored as float() of it, unchecked.")
      .def(
          "_getConfig",
          [](py::object self) -> shown::execution_pb2::SleepRoutine {
            return bind::messageClass("execution_pb2", "SleepRoutine")(py::arg("duration_s") =
                                                                          setting(self, "_duration_s"));
          },
          "A new execution_pb2.SleepRoutine with the \"Duration\".")
      .def(
          "_setConfig",
          [](py::object self, shown::execution_pb2::SleepRoutine config) {
            // Calling the property with a value writes it and applies the lower bound. A duration
            // of -1.0 is therefore refused here, although the constructor stores it.
            self.attr("_duration_s")(config.attr("duration_s"));
          },
          py::arg("config"), "Write config.duration_s to \"Duration\" through its property (no negative value).")
      .def(
          "_onStart",
          [](py::object self) {
            // This replaces Action's hook without calling it, so a sleep does not log that it is
            // emulated.
            logExecuting(self);
            // Taken anew at each start, so a sleep inside a repeat waits its full duration in
            // every iteration. sleepUpdateBody measures from this value.
            py::setattr(self, "_tic", wallClock());
          },
          "Log the start and take the wall-clock time.")
      .def(
          "_onUpdate", [](py::object self) -> shown::common_pb2::Status { return sleepUpdate(self); },
          "RUNNING while less than \"Duration\" seconds have passed since the start, then SUCCESS.");
  registerKind("sleep_routine", cls.cls());
}

}  // namespace

// bindAction has to run before bindSleep, because SleepRoutine names Action as its base class. The
// registrations at the end read handles that the four binders have just filled in.
void bindRoutines(py::module_& m) {
  bindRepeat(m);
  bindSequence(m);
  bindAction(m);
  bindSleep(m);
  registerUpdateBody(bound().action, &actionUpdateBody);
  // Looked up on the module because bindSleep puts no handle for its class in bound().
  // SleepRoutine has its own body since it replaces _onUpdate.
  registerUpdateBody(m.attr("SleepRoutine"), &sleepUpdateBody);
  // The TickKind given here must equal the one in the class's ordinary _tick, or the two ways of
  // calling it would behave differently. SleepRoutine gets no line of its own: it defines no _tick
  // and inherits Action's.
  bind::addFastPath<&fastTick<TickKind::kRepeat>>(bound().repeat, "_tick");
  bind::addFastPath<&fastTick<TickKind::kSequence>>(bound().sequence, "_tick");
  bind::addFastPath<&fastTick<TickKind::kAction>>(bound().action, "_tick");
}

}  // namespace halvorn::behavior
