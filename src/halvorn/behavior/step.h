// Program steps: actions whose settings are declared once, in a table, from which their
// constructor, their settings' properties and their configuration message all follow.
//
//   constexpr std::array<Setting, 2> kSettings = {{
//       nameSetting("robot", "Robot", kRobots),
//       {"num_proposals", "Number of Proposals", SettingType::kWhole, constant(whole<250>), Stored::kAsGiven, "",
//        "PROP_MIN_NUM_PROPOSALS", "PROP_MAX_NUM_PROPOSALS"},
//   }};
//   defineStep<GenerateTargetPoses, kSettings, shown::execution_pb2::GenerateTargetPoses>(
//       m, "GenerateTargetPoses", "generate_target_poses", doc, init_doc);
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "behavior/behavior.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"

namespace halvorn::behavior {

// What a setting holds: its declared type, and how it travels in the step's message.
enum class SettingType {
  kText,           // str
  kFlag,           // bool
  kWhole,          // int
  kReal,           // float
  kNames,          // List[str]; a repeated string field, read back into a new list
  kArray,          // numpy's ndarray; a math_pb2.VectorX field
  kCorner,         // a TaskRegion.Corner member; the enumeration value of its name
  kInterpolation,  // an InterpolationType member; likewise
  kRanking,        // a RankingStrategy member; likewise
  kCriteria,       // a TerminationCriteria; its own message
};

// What the constructor stores: the argument itself, or str(), int(), float() or np.array() of it.
enum class Stored { kAsGiven, kText, kWhole, kReal, kArray };

// The default of a constructor argument. A constant is made once, when the class is bound; a
// default that is an object (a list, termination criteria) is made anew for every step built
// without that argument. `shown` is its text in the signature (the value's repr when null).
struct Default {
  py::object (*make)();
  const char* shown = nullptr;
  bool fresh = false;
};
constexpr Default constant(py::object (*make)(), const char* shown = nullptr) { return {make, shown, false}; }
constexpr Default freshEach(py::object (*make)(), const char* shown) { return {make, shown, true}; }

py::object noText();
py::object no();
template <long Value>
py::object whole() {
  return py::int_(Value);
}
py::object newCriteria();  // TerminationCriteria with its defaults
py::object emptyList();
py::object oneEmptyName();  // [""]

// The choices of a setting that names objects of the cell: each call asks the step's project anew
// for `<source>().<lister>()` ("workspace", "getRobots").
struct Options {
  const char* source = nullptr;
  const char* lister = nullptr;
};
constexpr Options kRobots{"workspace", "getRobots"};
constexpr Options kToolFrames{"workspace", "getToolFrames"};
constexpr Options kEffectors{"workspace", "getEffectors"};
constexpr Options kItems{"workspace", "getItems"};
constexpr Options kCameras{"workspace", "getCameras"};
constexpr Options kFiducials{"workspace", "getFiducials"};
constexpr Options kTaskRegions{"workspace", "getTaskRegions"};
constexpr Options kMotionLimits{"variables", "getMotionLimits"};
constexpr Options kTargetGenerators{"variables", "getTargetGenerators"};

// A bound that is the number 0 rather than a constant of the package.
extern const char kZero[];

// One setting: a Property registered on the owner under display_name and kept in the attribute
// "_" + argument, whose value travels in the message field named like the argument. Bounds are
// names of constants, looked up in the package's constants module each time an owner is built (or
// kZero, or null for none).
struct Setting {
  const char* argument;
  const char* display_name;
  SettingType type;
  Default initial;
  Stored stored = Stored::kAsGiven;
  const char* units = "";
  const char* lower = nullptr;
  const char* upper = nullptr;
  Options options = {};
};

// A text setting naming an object of the cell, empty by default.
constexpr Setting nameSetting(const char* argument, const char* display_name, Options options,
                              Stored stored = Stored::kAsGiven) {
  return {argument, display_name, SettingType::kText, constant(noText), stored, "", nullptr, nullptr, options};
}

// The pieces that the step classes share; usable by any owner of such settings.
struct Settings {
  const Setting* rows;
  size_t size;
};
// Registers every setting on self in table order, each with values[i] converted as the row says
// (no type or bound check); a null values[i] or the marker of argumentOf stands for the default.
void registerSettings(py::handle self, Settings settings, const py::handle* values);
// A new message of message_class with one keyword per setting, each value read by calling its
// property and put in the message's form.
py::object settingsMessage(py::handle self, Settings settings, py::handle message_class);
// Writes every setting from its field of config, in table order, through its property's checking
// call, all or none: when a field fails its conversion or its property's checks, the error is that
// field's and every setting keeps the value it had.
void applySettings(py::handle self, Settings settings, py::handle config);

// The argument of a constructor's signature for a setting: its name and its default (for a
// default made anew, a marker that registerSettings replaces).
py::arg_v argumentOf(const Setting& setting);

namespace detail {

// How a constructor's signature shows a setting of each type.
template <SettingType>
struct ShownSetting;
#define HALVORN_SHOWN_SETTING(setting, shown_type) \
  template <>                                    \
  struct ShownSetting<SettingType::setting> {    \
    using Type = shown_type;                     \
  };
HALVORN_SHOWN_SETTING(kText, shown::Str)
HALVORN_SHOWN_SETTING(kFlag, shown::Bool)
HALVORN_SHOWN_SETTING(kWhole, shown::Int)
HALVORN_SHOWN_SETTING(kReal, shown::Float)
HALVORN_SHOWN_SETTING(kNames, shown::List<shown::Str>)
HALVORN_SHOWN_SETTING(kArray, shown::ArrayLike)
HALVORN_SHOWN_SETTING(kCorner, shown::TaskRegionCorner)
HALVORN_SHOWN_SETTING(kInterpolation, shown::InterpolationType)
HALVORN_SHOWN_SETTING(kRanking, shown::RankingStrategy)
HALVORN_SHOWN_SETTING(kCriteria, shown::TerminationCriteria)
#undef HALVORN_SHOWN_SETTING

void initStep(py::handle self, py::handle project, py::handle name, Settings settings, const py::handle* values);

template <class T, const auto& settings, size_t... I>
void defineStepInit(bind::ModelClass<T, Action>& cls, const char* doc, std::index_sequence<I...>) {
  constexpr size_t N = sizeof...(I);
  const Settings table{settings.data(), N};
  cls.init(
      [table](py::object self, shown::Project project, shown::Str name,
              typename ShownSetting<settings[I].type>::Type... values) {
        const std::array<py::handle, N> given{{values...}};
        initStep(self, project, name, table, given.data());
      },
      py::arg("project"), py::arg("name"), argumentOf(settings[I])..., doc);
}

}  // namespace detail

// A step class `name` of this module (base Action, C++ part T) with the settings of `settings` (a
// constexpr table, so that the signature shows each setting's type): the constructor (project,
// name, then one argument per setting, each with its default), _getConfig and _setConfig over its
// message execution_pb2.<name> (Message, as signatures show it), and its row `member` of the
// behaviour factory. Hooks the step defines itself are added to the result.
template <class T, const auto& settings, class Message>
bind::ModelClass<T, Action> defineStep(py::module_& m, const char* name, const char* member, const char* doc,
                                       const char* init_doc) {
  constexpr size_t N = std::tuple_size_v<std::decay_t<decltype(settings)>>;
  bind::ModelClass<T, Action> cls(m, name, doc);
  detail::defineStepInit<T, settings>(cls, init_doc, std::make_index_sequence<N>());
  const Settings table{settings.data(), N};
  const std::string message = name;
  cls.def(
         "_getConfig",
         [table, message](py::object self) -> Message {
           return settingsMessage(self, table, bind::messageClass("execution_pb2", message.c_str()));
         },
         ("A new execution_pb2." + message + " of the settings, each read through its property.").c_str())
      .def(
          "_setConfig", [table](py::object self, Message config) { applySettings(self, table, config); },
          py::arg("config"),
          ("Write each setting from its field of an execution_pb2." + message +
           " through its property (type and bound checks), all or none: the first field that is refused raises "
           "and every setting keeps its value.")
              .c_str());
  registerKind(member, cls.cls());
  return cls;
}

void bindPerceptionSteps(py::module_& m);
void bindMotionSettings(py::module_& m);  // InterpolationType, RankingStrategy, TerminationCriteria
void bindGotoTargetPositions(py::module_& m);
void bindMotionSteps(py::module_& m);     // ScrewAlongLastAxis, GenerateTargetPoses, the controller steps
void bindEffectorSteps(py::module_& m);   // OpenGripper, CloseGripper, SetEffectorPositions
void bindItemSteps(py::module_& m);       // AlignItemToTool, AttachItemToTool, DetachItemFromTool
void bindRecordingSteps(py::module_& m);

}  // namespace halvorn::behavior
