#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "behavior/behavior.h"
#include "common/construct_guard.h"
#include "common/errors.h"
#include "common/kinds.h"
#include "common/logging.h"
#include "common/messages.h"
#include "common/pyobject.h"
#include "common/tree.h"
#include "property/settings.h"

namespace halvorn::behavior {
namespace {

// The members of execution_pb2.Behavior, in the order both directions go through them. A behaviour
// belongs to its project but registers nowhere until its caller attaches it, so a failed build is
// simply dropped.
bind::Family& behaviors() {
  static auto* family = new bind::Family(
      {"execution_pb2", "Behavior"}, bind::Owner{"project", nullptr}, "Unsupported behavior '{}'", {},
      bind::Family::Naming::kName,
      {"repeat_routine", "sequence_routine", "sleep_routine", "initialize_perception", "shutdown_perception",
       "calibrate_camera_from_markers", "record_images", "perspective_crop_image", "goto_target_positions",
       "screw_along_last_axis", "generate_target_poses", "initialize_controller", "shutdown_controller",
       "open_gripper", "close_gripper", "set_effector_positions", "align_item_to_tool", "attach_item_to_tool",
       "detach_item_from_tool", "start_recording_data", "stop_recording_data"});  // outlives finalisation
  return *family;
}

// How deep programs may nest. Every walk here is a loop, but a message nested much deeper cannot
// be written to a project file or read back from one (protobuf's own limits).
long depthLimit() { return property::packageConstant("MAX_BEHAVIOR_DEPTH").cast<long>(); }

[[noreturn]] void raiseTooDeep(py::handle name, long limit) {
  bind::raiseValueError("Behavior '" + std::string(py::str(name)) + "' is nested deeper than " +
                        std::to_string(limit) + " levels");
}

// Whether cls is one of this module's routines and still has this module's `method` (_getConfig
// or _setConfig), so that its children can be written or rebuilt in place, not by nested calls.
bool isExactlyRoutine(py::handle cls, bool writes, RoutineKind& kind) {
  const Bound& b = bound();
  const char* method = writes ? "_getConfig" : "_setConfig";
  if (cls.is(b.sequence)) {
    kind = RoutineKind::kSequence;
    return py::getattr(cls, method, py::none()).is(writes ? b.sequence_get_config : b.sequence_set_config);
  }
  if (cls.is(b.repeat)) {
    kind = RoutineKind::kRepeat;
    return py::getattr(cls, method, py::none()).is(writes ? b.repeat_get_config : b.repeat_set_config);
  }
  return false;
}

// --- writing ----------------------------------------------------------------------------------

struct Writing {
  py::object behavior;
  py::object target;  // the execution_pb2.Behavior to fill
  long depth;
};

// Fills a routine's own message and queues its children's behaviour messages.
void writeRoutine(py::handle routine, py::handle message, RoutineKind kind, long depth, std::vector<Writing>& pending) {
  py::tuple children = bind::snapshot(bind::childList(routine));  // held: filling messages runs Python code
  if (kind == RoutineKind::kSequence) {
    py::object entries = message.attr("behaviors");
    std::vector<Writing> queued;
    for (py::handle child : children)
      queued.push_back({py::reinterpret_borrow<py::object>(child), entries.attr("add")(), depth + 1});
    pending.insert(pending.end(), queued.rbegin(), queued.rend());
    py::setattr(message, "allow_failure", setting(routine, "_allow_failure"));
    return;
  }
  // The message holds one child: a second one would be dropped from the file without a word.
  if (children.size() > 1)
    bind::raiseValueError("Repeat routine '" + nameOf(routine) + "' holds " + std::to_string(children.size()) +
                          " behaviors, but only one can be saved");
  if (children.size() == 1) {
    py::object child_message = message.attr("behavior");
    child_message.attr("SetInParent")();
    pending.push_back({children[0], child_message, depth + 1});
  }
  py::setattr(message, "repetitions", setting(routine, "_repetitions"));
  py::setattr(message, "allow_failure", setting(routine, "_allow_failure"));
}

void writeAll(std::vector<Writing> pending) {
  const long limit = depthLimit();
  while (!pending.empty()) {
    Writing item = std::move(pending.back());
    pending.pop_back();
    py::object name = bind::callMethod(item.behavior, "name");
    if (item.depth > limit) raiseTooDeep(name, limit);
    const bind::Family::Row* row = behaviors().rowOf(item.behavior);
    if (!row) behaviors().refuse(name);
    py::setattr(item.target, "name", name);
    py::object member = item.target.attr(row->member.c_str());
    RoutineKind kind;
    if (isExactlyRoutine(row->cls, true, kind)) {
      member.attr("SetInParent")();
      writeRoutine(item.behavior, member, kind, item.depth, pending);
    } else {
      member.attr("CopyFrom")(row->cls.attr("_getConfig")(item.behavior));
    }
  }
}

// --- reading ----------------------------------------------------------------------------------

// The levels of behaviours that a message builds, counting only members the factory reads.
void checkDepth(py::handle config, py::handle kind_message, RoutineKind kind) {
  struct Level {
    py::object message;  // an execution_pb2.Behavior
    long depth;
  };
  const long limit = depthLimit();
  std::vector<Level> pending;
  auto queueEntries = [&pending](py::handle routine_message, RoutineKind routine, long depth) {
    if (routine == RoutineKind::kSequence) {
      for (py::handle entry : routine_message.attr("behaviors"))
        pending.push_back({py::reinterpret_borrow<py::object>(entry), depth + 1});
    } else {
      pending.push_back({routine_message.attr("behavior"), depth + 1});
    }
  };
  if (kind_message) queueEntries(kind_message, kind, 1);
  else pending.push_back({py::reinterpret_borrow<py::object>(config), 1});
  while (!pending.empty()) {
    Level level = std::move(pending.back());
    pending.pop_back();
    const bind::Family::Row* row = behaviors().firstSet(level.message);
    if (!row) continue;
    if (level.depth > limit) raiseTooDeep(level.message.attr("name"), limit);
    const char* member = row->member.c_str();
    if (row->cls.is(bound().sequence)) queueEntries(level.message.attr(member), RoutineKind::kSequence, level.depth);
    else if (row->cls.is(bound().repeat)) queueEntries(level.message.attr(member), RoutineKind::kRepeat, level.depth);
  }
}

// A routine whose children are being rebuilt: parents before children, each child whole before
// it is attached, children in message order, the settings last, as nested _setConfig calls do.
struct Rebuild {
  py::object routine;
  py::object config;  // the routine's own message
  RoutineKind kind;
  py::object entries;  // a sequence's entries (a tuple) as they stood when it began: building runs Python code
  size_t next = 0;    // entries of a sequence begun
  bool begun = false;
};

class Builder {
 public:
  explicit Builder(py::object project) : project_(std::move(project)) {}

  // A new behaviour of the first kind set in config, configured; None for no known kind. Nothing
  // it builds hangs in a program tree, so when it raises, what was built is simply dropped.
  py::object build(py::handle config, py::handle name) {
    ProgramNames names(project_);
    names_ = &names;
    py::object root = construct(config, name);
    run();
    names_ = nullptr;
    return root;
  }

  // All or none. A sequence's old children stand aside while the new ones are built and attached
  // (their names are free again, as after a clear); only when every child is built and the
  // routine's settings are written are the old children deleted. When anything raises before
  // that, the children attached here are withdrawn (deleted, so their names are free) and the
  // old list is back: the same children, never detached from their parent.
  void rebuild(py::handle routine, py::handle config, RoutineKind kind) {
    root_ = py::reinterpret_borrow<py::object>(routine);
    py::object old_children;
    if (kind == RoutineKind::kSequence) {
      old_children = bind::childList(routine);
      py::setattr(routine, "_children", py::list());
      noteTreeEdit();
    }
    pending_.push_back({root_, py::reinterpret_borrow<py::object>(config), kind, py::object()});
    try {
      ProgramNames names(project_, root_);
      names_ = &names;
      run();
      names_ = nullptr;
    } catch (...) {
      names_ = nullptr;
      for (auto child = attached_.rbegin(); child != attached_.rend(); ++child)
        bind::ignoringErrors([&] { deleteChild(*child); });
      if (old_children) bind::ignoringErrors([&] {
        py::setattr(routine, "_children", old_children);
        noteTreeEdit();
      });
      throw;
    }
    if (!old_children) return;
    // The swap: the old children are cleared as _clearChildren clears them, then the new ones
    // move into the new list it leaves. Should an old child's own delete raise, the new children,
    // out of every list by then, are dropped with the error.
    py::tuple built = bind::snapshot(bind::childList(routine));
    py::setattr(routine, "_children", old_children);
    noteTreeEdit();
    bind::callMethod(routine, "_clearChildren");
    py::list children = bind::childList(routine);
    for (py::handle child : built) children.append(child);
    noteTreeEdit();
  }

 private:
  // Builds the behaviour; a routine of ours is queued for its children, anything else is
  // configured at once by its own _setConfig.
  py::object construct(py::handle config, py::handle name) {
    const bind::Family::Row* row = behaviors().firstSet(config);
    if (!row) {
      bind::logWarning(bind::formatName("Unknown behavior: '{}'", config.attr("name")));
      return py::none();
    }
    py::object behavior = behaviors().build(*row, project_, name);
    py::object member = config.attr(row->member.c_str());
    RoutineKind kind;
    if (isExactlyRoutine(row->cls, false, kind)) pending_.push_back({behavior, member, kind, py::object()});
    else behavior.attr("_setConfig")(py::arg("config") = member);
    return behavior;
  }

  // Hands a finished child to the routine that waits for it.
  void attach(Rebuild& parent, py::handle child) {
    const std::uint64_t edits = treeEdits();
    if (parent.kind == RoutineKind::kSequence) {
      ++parent.next;
      if (child.is_none()) return;
      bind::callMethod(parent.routine, "_addChild", py::arg("child") = child);
      if (names_) names_->attached(parent.routine, child, edits);
    } else {
      parent.next = 1;
      bind::callMethod(parent.routine, "setBehavior", py::arg("behavior") = child);
      const bool kept = bind::isTrue(child);
      if (names_) names_->attached(parent.routine, kept ? child : py::handle(), edits);
      if (!kept) return;
    }
    if (parent.routine.is(root_)) attached_.push_back(py::reinterpret_borrow<py::object>(child));
  }

  void run() {
    while (!pending_.empty()) {
      Rebuild& top = pending_.back();
      if (!top.begun) {
        top.begun = true;
        if (top.kind == RoutineKind::kSequence) top.entries = bind::snapshot(top.config.attr("behaviors"));
      }
      py::object entry = nextEntry(top);
      if (entry) {
        const size_t routines = pending_.size();
        py::object child = construct(entry, entry.attr("name"));  // may grow pending_: `top` is stale after it
        // A routine child is attached once its own entries are done.
        if (pending_.size() == routines) attach(pending_.back(), child);
        continue;
      }
      finish(top);
      py::object done = std::move(top.routine);
      pending_.pop_back();
      if (!pending_.empty()) attach(pending_.back(), done);
    }
  }

  static py::object nextEntry(const Rebuild& routine) {
    if (routine.kind == RoutineKind::kSequence) {
      const auto entries = py::reinterpret_borrow<py::tuple>(routine.entries);
      if (routine.next >= entries.size()) return py::object();
      return entries[routine.next];
    }
    if (routine.next > 0) return py::object();
    return routine.config.attr("behavior");
  }

  // The routine's own settings, both or neither.
  static void finish(const Rebuild& routine) {
    std::vector<property::Write> writes;
    if (routine.kind == RoutineKind::kRepeat)
      writes.push_back({routine.routine.attr("_repetitions"), routine.config.attr("repetitions")});
    writes.push_back({routine.routine.attr("_allow_failure"), routine.config.attr("allow_failure")});
    property::writeAllOrNone(writes);
  }

  py::object project_;
  std::vector<Rebuild> pending_;  // the routine being rebuilt on top, those waiting for it below
  py::object root_;                // the routine that rebuild() was given
  std::vector<py::object> attached_;  // new children attached to root_, withdrawn on failure
  ProgramNames* names_ = nullptr;      // the names that the constructors check, while the build runs
};

}  // namespace

void registerKind(const char* member, py::handle cls) { behaviors().add(cls, member); }

py::object behaviorConfig(py::handle behavior) {
  py::object config = bind::messageClass("execution_pb2", "Behavior")();
  writeAll({{py::reinterpret_borrow<py::object>(behavior), config, 1}});
  return config;
}

py::object routineConfig(py::handle routine, RoutineKind kind) {
  py::object message =
      bind::messageClass("execution_pb2", kind == RoutineKind::kSequence ? "SequenceRoutine" : "RepeatRoutine")();
  std::vector<Writing> pending;
  writeRoutine(routine, message, kind, 1, pending);
  writeAll(std::move(pending));
  return message;
}

py::object createFromConfig(py::handle project, py::handle config, py::handle name) {
  checkDepth(config, py::handle(), RoutineKind::kSequence);
  return Builder(py::reinterpret_borrow<py::object>(project)).build(config, name);
}

void applyRoutineConfig(py::handle routine, py::handle config, RoutineKind kind) {
  checkDepth(py::handle(), config, kind);
  Builder(routine.attr("_project")).rebuild(routine, config, kind);
}

}  // namespace halvorn::behavior
