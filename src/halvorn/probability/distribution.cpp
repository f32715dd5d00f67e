/*
 * Defines the distributions over vectors, their messages, their factories and the way they are
 * drawn. Each kind has a small table of its vectors, which drives its constructor, its message in
 * both directions and its read-only attributes. The values live as settings on the Python object
 * and are read again at each draw. Uniform draws go straight to numpy's bit generator when
 * np.random.uniform is still the legacy method, and through an ordinary Python call otherwise.
 * bindModule() fills the shared class table and the family of kinds, so it has to run before
 * anything is created.
 */
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/construct_guard.h"
#include "common/errors.h"
#include "common/kinds.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/numpy.h"
#include "common/shown.h"
#include "conversions/conversions.h"
#include "probability/probability.h"
#include "property/settings.h"

namespace halvorn::probability {
namespace {

using bind::numpy;

// One vector setting of a kind: its property and the field of the kind's message (and the
// constructor's argument, and the read-only attribute).
struct Vector {
  const char* display_name;
  const char* attribute;
  const char* field;
};
using Vectors = std::vector<Vector>;

const Vectors& deterministicVectors() {
  static const Vectors vectors = {{"Value", "_value", "value"}};
  return vectors;
}
// The order is part of the contract: the constructor's arguments are matched to the entries by
// index, and sampleUniform() takes entry 0 as the low bound and entry 1 as the high one.
const Vectors& uniformVectors() {
  static const Vectors vectors = {{"Lower Bound", "_lower", "lower"}, {"Upper Bound", "_upper", "upper"}};
  return vectors;
}
const Vectors& gaussianVectors() {
  static const Vectors vectors = {{"Mean", "_mean", "mean"}, {"Variance", "_variance", "variance"}};
  return vectors;
}

struct Classes {
  // Null until bindModule() stores each class, so the factories below cannot be called earlier.
  py::object distribution, deterministic, uniform, gaussian;
};
Classes& classes() {
  static auto* classes = new Classes();  // outlives finalisation
  return *classes;
}

// The family is given this function and not the class itself, because bindModule() sets the family
// up before it stores the class; the lookup happens when a plain Distribution is wanted.
py::object plainDistribution() { return classes().distribution(); }

// The kinds in the order the factory tests their members. Distributions belong to no one and take
// no arguments; any other class writes a message with no member, and a message with none gives a
// plain Distribution.
bind::Family& distributions() {
  static auto* family = new bind::Family({"probability_pb2", "Distribution"}, bind::Owner{}, nullptr,
                                         {nullptr, nullptr, nullptr, &plainDistribution});  // outlives finalisation
  return *family;
}

// numpy.array copies by default, so an instance shares no memory with the caller's argument or
// with the default list. The element type is the one numpy infers: a list of ints gives an integer
// array.
py::object newArray(py::handle values) { return numpy().attr("array")(values); }

void initKind(py::handle self, py::handle name, const Vectors& vectors, const std::vector<py::handle>& arguments) {
  std::vector<py::object> arrays;
  // Every argument becomes an array before self is touched, so one that numpy refuses raises with
  // no property registered. Arguments pair with vectors by index, so there must be one for each
  // vector.
  for (py::handle argument : arguments) arrays.push_back(newArray(argument));
  property::WithProperties::init(self, name);
  py::object ndarray = numpy().attr("ndarray");
  for (size_t i = 0; i < vectors.size(); ++i)
    property::registerInternalSetting(self, vectors[i].attribute, vectors[i].display_name, ndarray, arrays[i], "-");
}

// The vector's value as calling its property gives it (the attribute names are literals).
py::object read(py::handle self, const Vector& vector) { return property::settingValue(self, vector.attribute); }

// The kind message of Uniform and Gaussian: one VectorX field per vector.
py::object vectorsMessage(py::handle self, const Vectors& vectors, const char* message) {
  py::dict fields;
  for (const Vector& vector : vectors) fields[vector.field] = conversions::vectorxToPb(read(self, vector));
  // The dictionary is spread into keyword arguments, so each field name in the table has to be a
  // field of the message class named here.
  return bind::messageClass("probability_pb2", message)(**fields);
}

// Every field is read before anything is written, so a message of the wrong kind changes nothing.
void loadVectors(py::handle self, const Vectors& vectors, py::handle config) {
  std::vector<property::Write> writes;
  // self.attr() gives the property object, not its value, so each entry pairs a place to write
  // with its new array.
  for (const Vector& vector : vectors)
    writes.push_back({self.attr(vector.attribute), conversions::pbToVectorX(config.attr(vector.field))});
  property::writeAllOrNone(writes);
}

py::object sampleGaussian(py::object self) {
  py::object mean = read(self, gaussianVectors()[0]);
  py::object variance = read(self, gaussianVectors()[1]);
  // numpy would take the square root of a negative variance as NaN and draw NaN.
  if (bind::isTrue(numpy().attr("any")(numpy().attr("less")(variance, 0))))
    bind::raiseValueError("Gaussian '" + std::string(py::str(bind::callMethod(self, "name"))) +
                          "' has a negative variance");
  // numpy takes a standard deviation, not a variance: an element with variance 4 is drawn with
  // scale 2.
  return numpy().attr("random").attr("normal")(py::arg("loc") = mean,
                                               py::arg("scale") = numpy().attr("sqrt")(variance));
}

py::object createFromTypename(py::object typename_, py::object dim) {
  py::object lowered = typename_.attr("lower")();
  auto is = [&](const char* kind) { return lowered.equal(py::str(kind)); };
  // Made on demand, so dim reaches numpy only once a kind has matched; an unknown name gives the
  // TypeError below whatever dim is. With dim 3, "Uniform" gets lower [0, 0, 0] and upper [1, 1,
  // 1].
  auto zeros = [&] { return numpy().attr("zeros")(dim); };
  auto ones = [&] { return numpy().attr("ones")(dim); };
  if (is("deterministic")) return classes().deterministic(py::arg("value") = zeros());
  if (is("uniform")) return classes().uniform(py::arg("lower") = zeros(), py::arg("upper") = ones());
  if (is("gaussian")) return classes().gaussian(py::arg("mean") = zeros(), py::arg("variance") = ones());
  bind::raiseTypeError("Unsupported distribution type '" + std::string(py::str(typename_)) + "'");
}

// Read-only attributes that return what the registered property returns.
template <class Cls>
void defineVectorAttributes(Cls& cls, const Vectors& vectors) {
  for (const Vector& vector : vectors) {
    // The getter keeps its own copy of the name and looks the property up at each read, so it
    // follows later writes to the setting.
    const std::string attribute = vector.attribute;
    cls.defPropertyReadonly(
        vector.field, [attribute](py::object self) -> shown::NdArray { return self.attr(attribute.c_str())(); },
        (std::string("The \"") + vector.display_name + "\" array itself, as its property returns it.").c_str());
  }
}

// numpy's bitgen_t (numpy/random/bitgen.h), the C interface every numpy bit generator hands out
// in its "BitGenerator" capsule; the legacy RandomState draws through a copy of it.
struct BitGen {
  // A pointer from numpy is cast to this struct, so the order and types of the members must match
  // numpy's exactly. Only state and next_double are used here, but the others keep next_double at
  // its right offset.
  void* state;
  uint64_t (*next_uint64)(void* state);
  uint32_t (*next_uint32)(void* state);
  double (*next_double)(void* state);
  uint64_t (*next_raw)(void* state);
};

// The legacy generator's own uniform method, as RandomState hands it out.
struct LegacyUniform {
  PyTypeObject* random_state = nullptr;
  // Left null when numpy's uniform is not a C function; drawUniform() then declines each call and
  // numpy does the drawing.
  PyMethodDef* method = nullptr;
  py::handle random;  // numpy.random
};
const LegacyUniform& legacyUniform() {
  static const LegacyUniform legacy = [] {
    LegacyUniform found;
    py::object random = numpy().attr("random");
    py::object state_class = random.attr("RandomState");
    // A throwaway RandomState serves to reach the method definition, which instances of the class
    // share. Its address is what drawUniform() later compares with, to tell whether
    // np.random.uniform is still this method. The class is released into the static below, so its
    // reference is never dropped.
    py::object method = state_class().attr("uniform");
    if (PyCFunction_Check(method.ptr())) {
      found.random_state = reinterpret_cast<PyTypeObject*>(state_class.release().ptr());
      found.method = reinterpret_cast<PyCFunctionObject*>(method.ptr())->m_ml;
      found.random = random.release();
    }
    return found;
  }();  // lives with the interpreter
  return legacy;
}

// Holds a bit generator's lock, as RandomState holds it around each draw (acquire() lets go of
// the interpreter while it waits).
// Attribute names of numpy's generators, interned once.
struct RandomNames {
  bind::Name uniform{"uniform"}, bit_generator{"_bit_generator"}, capsule{"capsule"}, lock{"lock"},
      acquire{"acquire"}, release{"release"};
};
const RandomNames& randomNames() {
  static const RandomNames* names = new RandomNames();  // outlives finalisation
  return *names;
}

py::object attributeOf(py::handle obj, const bind::Name& name) {
  // The call returns a new reference, which the stolen object then owns; a failed lookup leaves a
  // Python error that is carried on as a C++ exception.
  PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (!value) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}

// Holds a bit generator's lock, as RandomState holds it around each draw (acquire() lets go of
// the interpreter while it waits).
class LockHeld {
 public:
  // If acquire() raises, the constructor does not finish and the destructor does not run, so a
  // lock that was not taken is not released.
  explicit LockHeld(py::object lock) : lock_(std::move(lock)) { call(randomNames().acquire); }
  ~LockHeld() {
    // A destructor may run while another exception is on its way, so an error from release() must
    // not leave it.
    bind::ignoringErrors([&] { call(randomNames().release); });
  }
  LockHeld(const LockHeld&) = delete;
  LockHeld& operator=(const LockHeld&) = delete;

 private:
  void call(const bind::Name& method) {
    PyObject* result = PyObject_CallMethodNoArgs(lock_.ptr(), method.ptr());
    if (!result) throw py::error_already_set();
    Py_DECREF(result);
  }
  py::object lock_;
};

py::object sampleUniform(py::object self) {
  py::object lower = read(self, uniformVectors()[0]), upper = read(self, uniformVectors()[1]);
  if (bind::isExactly<Uniform>(self)) {
    const std::optional<Eigen::VectorXd> low = bind::floatVector(lower), high = bind::floatVector(upper);
    // The direct draw pairs the bounds element by element and does not broadcast. Bounds of sizes
    // 1 and 3, or empty ones, therefore go to numpy, as do those of a subclass.
    if (low && high && low->size() == high->size() && low->size() > 0) {
      Eigen::VectorXd drawn(low->size());
      // When this returns false no number has been taken from the generator, so the numpy call
      // below starts from the same state.
      if (drawUniform(low->data(), high->data(), drawn.data(), drawn.size())) return bind::newArray(drawn);
    }
  }
  return numpy().attr("random").attr("uniform")(py::arg("low") = lower, py::arg("high") = upper);
}

// A kind over two vectors (Uniform, Gaussian): its constructor, draw, message and read-only
// attributes; registered as the kind of its member of probability_pb2.Distribution.
template <class K, class Message>
py::object bindPair(py::module_& m, const char* name, const char* member, const Vectors& vectors,
                    py::object (*sample)(py::object), py::handle empty, const char* doc, const char* sample_doc) {
  const std::string first = vectors[0].field, second = vectors[1].field;
  const std::string displays = std::string("\"") + vectors[0].display_name + "\" and \"" + vectors[1].display_name + "\"";
  bind::ModelClass<K, Distribution> cls(m, name, doc);
  // The lambdas keep a reference to vectors and the bare pointer name, so callers have to pass one
  // of the static tables and a string literal; a local table would be gone by the time Python
  // calls the constructor.
  cls.init(
         [&vectors](py::object self, shown::Str called, shown::ArrayLike a, shown::ArrayLike b) {
           initKind(self, called, vectors, {a, b});
         },
         py::arg("name") = name, py::arg(vectors[0].field) = empty, py::arg(vectors[1].field) = empty,
         (std::string(name) + " draws called name; " + first + " and " + second +
          " become new numpy arrays, unchecked.")
             .c_str())
      .def("sample", shown::as<shown::NdArray(py::object)>(sample), sample_doc)
      .def(
          "_getConfig", [&vectors, name](py::object self) -> Message { return vectorsMessage(self, vectors, name); },
          ("A new probability_pb2." + std::string(name) + " of " + displays + ".").c_str())
      .def(
          "_setConfig", [&vectors](py::object self, Message config) { loadVectors(self, vectors, config); },
          py::arg("config"),
          ("Write " + displays + " from a probability_pb2." + name +
           " through their properties; an unset field gives an empty array.")
              .c_str());
  defineVectorAttributes(cls, vectors);
  distributions().add(cls.cls(), member);
  return cls.cls();
}

}  // namespace

py::object distributionClass() { return classes().distribution; }

bool drawUniform(const double* low, const double* high, double* out, Py_ssize_t n) {
  const LegacyUniform& legacy = legacyUniform();
  if (!legacy.method) return false;
  // Catches infinite and NaN bounds, and also finite ones whose range overflows: -1e308 to 1e308
  // is a range of 2e308, beyond a double. All elements are tested before the first draw, so
  // declining uses up no random numbers.
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!std::isfinite(high[i] - low[i])) return false;
  // Looked up at each draw, as a call of np.random.uniform would find it.
  const RandomNames& names = randomNames();
  py::object uniform = attributeOf(legacy.random, names.uniform);
  // A replaced np.random.uniform has another method definition or is no C function at all, and
  // then has to be called through Python to take effect.
  if (!PyCFunction_Check(uniform.ptr()) || reinterpret_cast<PyCFunctionObject*>(uniform.ptr())->m_ml != legacy.method)
    return false;
  // The object the method is bound to is numpy's global RandomState, so these draws continue the
  // stream that np.random.seed() sets. The reference is borrowed and holds only while uniform is
  // alive.
  PyObject* generator = PyCFunction_GET_SELF(uniform.ptr());
  if (!generator || Py_TYPE(generator) != legacy.random_state) return false;
  py::object bits = attributeOf(generator, names.bit_generator);
  py::object capsule = attributeOf(bits, names.capsule);
  // The struct belongs to the bit generator, so bits and capsule have to stay alive until the loop
  // is done.
  auto* bitgen = static_cast<BitGen*>(PyCapsule_GetPointer(capsule.ptr(), "BitGenerator"));
  if (!bitgen) throw py::error_already_set();
  // Held across all n draws, so another thread using the generator under its lock cannot take
  // numbers from the middle of the vector. Being declared last, it is released before the
  // references to the generator go.
  LockHeld held(attributeOf(bits, names.lock));
  // numpy's random_uniform: lower + range * next_double, range = high - low.
  for (Py_ssize_t i = 0; i < n; ++i) {
    // With low 2, high 6 and a draw of 0.25 the element is 2 + 4 * 0.25 = 3. One number is taken
    // per element, in index order.
    const double range = high[i] - low[i];
    out[i] = low[i] + range * bitgen->next_double(bitgen->state);
  }
  return true;
}

py::object sample(py::handle distribution) {
  if (bind::isExactly<Deterministic>(distribution) || bind::isExactly<Uniform>(distribution)) {
    // A sample set on the instance itself has to win, so the shortcut is taken only when the
    // instance's own dictionary has none. Gaussian and subclasses go through the ordinary method
    // call at the end.
    py::handle own = bind::dictItem(distribution, "sample");
    if (!own) {
      py::object self = py::reinterpret_borrow<py::object>(distribution);
      return bind::isExactly<Deterministic>(distribution) ? read(self, deterministicVectors()[0]) : sampleUniform(self);
    }
  }
  return bind::callMethod(distribution, "sample");
}

py::object newDeterministic(py::handle value) { return classes().deterministic(py::arg("value") = value); }

py::object distributionConfig(py::handle distribution) { return distributions().write(distribution); }

py::object createFromConfig(py::handle config) {
  return distributions().create(py::none(), config, py::none());
}

void bindModule(py::module_& m) {
  // pybind11 needs a base class registered before a class derives from it, so the module that
  // holds the property base is imported first. An import that fails here stops this module from
  // loading.
  py::module_::import("halvorn.property");
  py::module_::import("halvorn.conversions");
  py::module_::import("draxen.api.math_pb2");
  py::module_::import("draxen.api.probability_pb2");
  m.doc() = "Distributions over vectors of numbers: Deterministic, Uniform and Gaussian, drawn from numpy's global "
            "generator.";

  bind::ModelClass<Distribution, property::WithProperties, property::WithConfig> base(
      m, "Distribution",
      "Base of the distributions over vectors of numbers, and the owner of their configuration dispatch and "
      "factories. A plain Distribution has no vectors and cannot be sampled.");
  base.init([](py::object self, shown::Str name) { property::WithProperties::init(self, name); },
            py::arg("name") = "Distribution", "A distribution called name, with no properties.")
      .def(
          "sample", [](py::object) -> shown::NdArray { bind::raiseNotImplemented(); },
          "A draw from the distribution; each kind defines it.");
  distributions().define<shown::probability_pb2::Distribution, py::object>(
      base,
      "Distribution._getConfig(distribution): a new probability_pb2.Distribution whose member for the object's exact "
      "class (deterministic, uniform, gaussian) holds that class's own message. Any other class gives a message "
      "with no member set.",
      "A new distribution of the first kind set in a probability_pb2.Distribution (deterministic, uniform, "
      "gaussian), carrying its kind's default name; a plain Distribution when none is set.");
  base.defStatic("CreateFromTypename", shown::as<shown::Distribution(shown::Str, shown::Int)>(&createFromTypename),
                 py::arg("typename"), py::arg("dim"),
                 "A new distribution of the kind named in any letter case ('deterministic': zeros; 'uniform': "
                 "between zeros and ones; 'gaussian': mean zeros, variance ones) over dim elements. TypeError "
                 "\"Unsupported distribution type '{typename}'\" for any other name.");
  classes().distribution = base.cls();

  // Made once, like a default argument: every constructor makes a new array of it.
  py::list empty;

  // Bound by hand and not through bindPair(), because it has a single vector and its message is a
  // bare VectorX instead of a message with one field per vector.
  bind::ModelClass<Deterministic, Distribution> deterministic(m, "Deterministic",
                                                              "A fixed vector: every draw is the stored array itself.");
  deterministic
      .init([](py::object self, shown::Str name,
               shown::ArrayLike value) { initKind(self, name, deterministicVectors(), {value}); },
            py::arg("name") = "Deterministic", py::arg("value") = empty,
            "A fixed vector called name; \"Value\" is a new numpy array made from value.")
      .def(
          "sample", [](py::object self) -> shown::NdArray { return read(self, deterministicVectors()[0]); },
          "The \"Value\" array itself, the same object at every call.")
      .def(
          "_getConfig",
          [](py::object self) -> shown::math_pb2::VectorX {
            return conversions::vectorxToPb(read(self, deterministicVectors()[0]));
          },
          "A new math_pb2.VectorX of the value.")
      .def(
          "_setConfig",
          [](py::object self, shown::math_pb2::VectorX config) {
            property::writeAllOrNone({{self.attr("_value"), conversions::pbToVectorX(config)}});
          },
          py::arg("config"), "Write \"Value\" from a math_pb2.VectorX through its property.");
  defineVectorAttributes(deterministic, deterministicVectors());
  classes().deterministic = deterministic.cls();
  distributions().add(deterministic.cls(), "deterministic");

  // The same empty list can serve as the default of both arguments because initKind() makes a
  // separate array from each.
  classes().uniform = bindPair<Uniform, shown::probability_pb2::Uniform>(
      m, "Uniform", "uniform", uniformVectors(), &sampleUniform, empty,
      "Independent uniform draws, element by element, between a lower and an upper bound vector.",
      "np.random.uniform(low=lower, high=upper): a new array, shaped as numpy broadcasts the two "
      "bounds.");
  classes().gaussian = bindPair<Gaussian, shown::probability_pb2::Gaussian>(
      m, "Gaussian", "gaussian", gaussianVectors(), &sampleGaussian, empty,
      "Independent normal draws, element by element, with a mean vector and a variance vector.",
      "np.random.normal(loc=mean, scale=np.sqrt(variance)): a new array, shaped as numpy "
      "broadcasts the two. ValueError when an element of the variance is negative, before "
      "anything is drawn.");
}

}  // namespace halvorn::probability
