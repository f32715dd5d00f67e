/*
 * Stores a rigid transform as two vectors of three numbers that Python may write as numpy arrays.
 * The algebra reads both vectors into a core RigidTransform and wraps the result in a new Pose. A
 * setter stores its numbers and then advances the pose's version, and the world and shape stamps
 * too if the pose is watched. A write made through numpy calls nothing here, so watched poses with
 * arrays out sit in one shared list that checkHandedOutArrays() compares with the numbers last
 * seen. The angle tolerance is shared as well, and bindModule() sets it at import.
 */
#include "pose/pose.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/errors.h"
#include "common/numpy.h"
#include "common/pyobject.h"
#include "common/shown.h"

namespace halvorn::pose {
namespace {

using bind::newArray;
using bind::require;

// bindModule() replaces this with the package constant once, at import; a later change of that
// constant in Python does not reach the algebra.
double g_small_angle_tol = 1e-12;

// Watched poses with an array handed out.
std::vector<const Pose*>& handedOut() {
  static auto* poses = new std::vector<const Pose*>();  // outlives finalisation
  return *poses;
}

// The numbers of an array as the pose reads them, or null when it was reinterpreted in place.
const double* readable3(const py::array_t<double>& array) {
  const auto* proxy = py::detail::array_proxy(array.ptr());
  const auto* descr = py::detail::array_descriptor_proxy(proxy->descr);
  constexpr int kNeeded = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
  // Python can give an array it holds another dtype or shape in place, so the layout is tested at
  // each read. What passes is aligned, contiguous and one-dimensional with exactly three doubles;
  // on a little-endian machine a '>' array holds swapped bytes that a plain pointer would misread.
  if (descr->type_num != py::detail::npy_api::NPY_DOUBLE_ || descr->byteorder == '>' ||
      (proxy->flags & kNeeded) != kNeeded || proxy->nd != 1 || proxy->dimensions[0] != 3)
    return nullptr;
  return reinterpret_cast<const double*>(proxy->data);
}

// Whether only the one reference held here reaches the array (no view, no buffer, no weak reference).
bool heldHereOnly(PyObject* array) {
  // A view or an exported buffer keeps a reference to its array, so a count of one rules both out.
  // A weak reference is not counted and has to be looked for separately.
  if (Py_REFCNT(array) != 1) return false;
  const Py_ssize_t offset = Py_TYPE(array)->tp_weaklistoffset;
  return offset <= 0 || *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(array) + offset) == nullptr;
}

Eigen::Map<const Eigen::Vector3d> view3(const py::array_t<double>& a) {
  return Eigen::Map<const Eigen::Vector3d>(bind::data3(a));
}

// The C++ part of exactly a Pose whose __init__ ran; null for anything else.
const Pose* builtPose(PyObject* obj) {
  if (!bind::isExactly<Pose>(obj)) return nullptr;
  auto* instance = reinterpret_cast<py::detail::instance*>(obj);
  if (!instance->simple_layout || !instance->simple_holder_constructed) return nullptr;
  return static_cast<const Pose*>(instance->simple_value_holder[0]);
}

// a @ b and a - b of two built Poses, ahead of pybind11's argument matching. Anything unusual (an
// argument of another type, a reinterpreted array) returns null: pybind11 then takes the call and
// says what is wrong as it always did.
template <core::RigidTransform (core::RigidTransform::*Op)(const core::RigidTransform&, double) const>
PyObject* fastProduct(PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) return nullptr;
  const Pose* a = builtPose(args[0]);
  const Pose* b = builtPose(args[1]);
  if (!a || !b) return nullptr;
  try {
    return newPoseObject(Pose::fromTransform((a->transform().*Op)(b->transform(), g_small_angle_tol)));
  } catch (...) {
    return nullptr;  // the error (if any) was fetched into the exception and goes with it
  }
}

}  // namespace

uint64_t g_world_stamp = 1;
uint64_t g_shape_stamp = 1;

void checkHandedOutArrays() {
  // A pose with nothing held any more is overwritten by the last entry, and i stays put so that
  // the entry moved in is examined next. With A, B, C listed and only A released, C moves to slot
  // 0 and is checked there, then B at slot 1, and the walk ends.
  std::vector<const Pose*>& poses = handedOut();
  for (size_t i = 0; i < poses.size();) {
    Pose& pose = const_cast<Pose&>(*poses[i]);
    // Both vectors are settled before either result is tested; a short-circuited test would leave
    // the second unread when the first had changed.
    const StoredVector3::Settled position = pose.position_.settle();
    const StoredVector3::Settled orientation = pose.orientation_.settle();
    if (position.changed || orientation.changed) {
      pose.version_ = Pose::nextVersion();
      shapeChanged();
    }
    if (position.held || orientation.held) {
      ++i;
      continue;
    }
    // The flag has to follow the list: left true, it would keep listHandedOut() from listing the
    // pose again when its next array goes out.
    pose.listed_ = false;
    poses[i] = poses.back();
    poses.pop_back();
  }
}

void Pose::listHandedOut() const {
  if (listed_) return;
  handedOut().push_back(this);
  listed_ = true;
}

void Pose::watch() {
  watched_ = true;
  // Arrays handed out before the pose was watched were not listed at the time. settle() compares
  // them with the numbers remembered, so a write made before this call still shows up as a change
  // at the first check.
  if (position_.handedOut() || orientation_.handedOut()) listHandedOut();
}

Pose::~Pose() {
  if (!listed_) return;
  std::vector<const Pose*>& poses = handedOut();
  // Order in the list means nothing, so the last entry fills the gap. Without the removal the next
  // check would follow a pointer to a destroyed pose.
  for (const Pose*& entry : poses)
    if (entry == this) {
      entry = poses.back();
      poses.pop_back();
      break;
    }
}

Pose& Pose::operator=(const Pose& other) {
  position_ = other.position_;
  orientation_ = other.orientation_;
  // Copying a StoredVector3 copies its reference to the array, so arrays can arrive here without
  // passing through position() or orientation(), and a watched target has to list itself. watched_
  // belongs to the target and is not assigned.
  if (watched_ && (position_.handedOut() || orientation_.handedOut())) listHandedOut();
  written();
  return *this;
}

Pose& Pose::operator=(Pose&& other) noexcept {
  position_ = std::move(other.position_);
  orientation_ = std::move(other.orientation_);
  if (watched_ && (position_.handedOut() || orientation_.handedOut())) listHandedOut();
  written();
  return *this;
}

PyObject* newPoseObject(Pose&& pose) {
  // Looked up at the first call and kept, so the Pose class has to be registered before then;
  // otherwise a null would be kept.
  static const py::detail::type_info* const type = py::detail::get_type_info(typeid(Pose));
  const auto move = [](const void* p) -> void* {
    return new Pose(std::move(*static_cast<Pose*>(const_cast<void*>(p))));
  };
  return py::detail::type_caster_generic::cast(&pose, py::return_value_policy::move, py::handle(), type, nullptr, move)
      .ptr();
}

PyObject* PoseSite::make(Pose&& pose) {
  static PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(py::type::of<Pose>().ptr());
  const Py_ssize_t weak_offset = type->tp_weaklistoffset;
  for (PyObject*& obj : kept_) {
    // A count of one is the site's own reference. When callers still hold four results, the fifth
    // call finds no free slot, makes a new Pose and gives up the site's reference to the first.
    if (!obj || Py_REFCNT(obj) != 1 || Py_TYPE(obj) != type) continue;
    if (weak_offset > 0 && *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + weak_offset)) {
      // Someone waits for it to go: let it go now.
      Py_CLEAR(obj);
      continue;
    }
    auto* instance = reinterpret_cast<py::detail::instance*>(obj);
    if (!instance->simple_layout || !instance->simple_holder_constructed) continue;
    Pose& reused = *static_cast<Pose*>(instance->simple_value_holder[0]);
    // No joint holds it now (a joint's reference would count): it is a plain pose again.
    if (reused.listed_) {
      std::vector<const Pose*>& poses = handedOut();
      for (const Pose*& entry : poses)
        if (entry == &reused) {
          entry = poses.back();
          poses.pop_back();
          break;
        }
      reused.listed_ = false;
    }
    // Cleared before the assignment below, which would otherwise list the pose again for the
    // arrays it takes over and count the write as a change of shape.
    reused.watched_ = false;
    // Counted as handed out first: freeing its old arrays may run code that asks this site again.
    PyObject* given = obj;
    Py_INCREF(given);
    reused = std::move(pose);
    return given;
  }
  PyObject* made = newPoseObject(std::move(pose));
  if (!made) return nullptr;
  PyObject*& slot = kept_[next_];
  // Advanced before the old object is released, because that release may run code that calls
  // make() again; Py_XSETREF likewise stores the new pointer first.
  next_ = (next_ + 1) % kKept;
  Py_INCREF(made);
  Py_XSETREF(slot, made);
  return made;
}

double smallAngleTol() { return g_small_angle_tol; }

const Pose& returnedPose(py::handle value, const char* method) {
  if (!py::isinstance<Pose>(value))
    bind::raiseTypeError(std::string(method) + "() must return a Pose, not " +
                         std::string(py::str(py::type::of(value).attr("__name__"))));
  // The reference points into the Python object, so it lasts only as long as the caller keeps
  // value alive.
  return value.cast<const Pose&>();
}

const py::array_t<double>& StoredVector3::array() const {
  // From here on the array is the storage, and value_ only remembers the numbers last seen.
  if (!array_) array_ = newArray(value_);
  return array_;
}

Eigen::Vector3d StoredVector3::value() const {
  if (!array_) return value_;
  return view3(array_);
}

bool StoredVector3::holdsExactly(const Eigen::Vector3d& value) const {
  // The bytes are compared, so 0.0 and -0.0 count as different, while a NaN matches the same NaN.
  // With an array out the answer is false whatever it holds.
  return !array_ && std::memcmp(value_.data(), value.data(), 3 * sizeof(double)) == 0;
}

void StoredVector3::set(const Eigen::Vector3d& value) {
  value_ = value;
  // release() empties array_ before the reference is dropped, so code run by that drop already
  // sees the new numbers. Whoever still holds the old array keeps it, but writes into it no longer
  // move this pose.
  array_.release().dec_ref();
}

StoredVector3::Settled StoredVector3::settle() {
  if (!array_) return {false, false};
  const double* now = readable3(array_);
  if (!now) return {true, true};  // read as the walk reads it, which raises
  // A NaN is never equal: a pose holding one is read again each time.
  const bool changed = !(now[0] == value_[0] && now[1] == value_[1] && now[2] == value_[2]);
  // With value_ (1, 2, 3) and the array now (1, 2, 5), changed is true and value_ becomes (1, 2,
  // 5); a second call with no write between gives false. The numbers are taken before the array
  // may be dropped below.
  value_ = Eigen::Vector3d(now[0], now[1], now[2]);
  if (!heldHereOnly(array_.ptr())) return {changed, true};
  array_.release().dec_ref();  // nobody can write into it any more: the numbers are value_ again
  return {changed, false};
}

Pose::Pose() : Pose(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()) {}

Pose::Pose(py::handle position, py::handle orientation)
    : Pose(bind::readVector3(position), bind::readVector3(orientation)) {}

void Pose::setPosition(py::handle xyz) {
  position_.set(bind::readVector3(xyz));
  written();
}
void Pose::setOrientation(py::handle xyz) {
  orientation_.set(bind::readVector3(xyz));
  written();
}
void Pose::setPositionVector(const Eigen::Vector3d& xyz) {
  position_.set(xyz);
  written();
}
void Pose::setOrientationVector(const Eigen::Vector3d& xyz) {
  orientation_.set(xyz);
  written();
}
void Pose::movePositionVector(const Eigen::Vector3d& xyz) {
  // Compared first, because set() overwrites the numbers. With an array out this is false even for
  // equal numbers, so the move is counted. jointMoved() leaves the version and the shape stamp
  // alone, unlike the written() of setPositionVector().
  const bool same = position_.holdsExactly(xyz);
  position_.set(xyz);
  if (!same) jointMoved();
}
void Pose::moveOrientationVector(const Eigen::Vector3d& xyz) {
  const bool same = orientation_.holdsExactly(xyz);
  orientation_.set(xyz);
  if (!same) jointMoved();
}

void Pose::setRotation(py::handle mat) {
  py::object array = bind::copyToFloatArray(mat);
  const Eigen::Matrix3d r = bind::readMatrix(array, 3, 3);
  Eigen::Vector3d v;
  // Nothing has been stored yet, so a matrix the core rejects leaves the orientation as it was.
  try {
    v = core::rotationVector(r);
  } catch (const std::invalid_argument& e) {
    bind::raiseValueError(e.what());
  }
  orientation_.set(v);
  written();
}

py::array_t<double> Pose::rotation() const {
  const Eigen::Matrix3d r = core::rotationMatrix(orientation_.value(), g_small_angle_tol);
  return bind::newMatrixArray(r);
}

py::array_t<double> Pose::toVector() const {
  Eigen::Matrix<double, 6, 1> u;
  // Position fills elements 0 to 2 and the rotation vector 3 to 5: (1, 2, 3) with (0, 0, 0.5)
  // gives [1, 2, 3, 0, 0, 0.5].
  u << position_.value(), orientation_.value();
  return newArray(u.data(), 6);
}

void Pose::fromVector(py::handle u) {
  // Checked whole before anything is stored, so a wrong length leaves the pose as it was.
  const Eigen::VectorXd v = bind::readVector(u, 6);
  position_.set(v.head<3>());
  orientation_.set(v.tail<3>());
  written();
}

core::RigidTransform Pose::transform() const { return {position_.value(), orientation_.value()}; }

void Pose::setTransform(const core::RigidTransform& t) {
  position_.set(t.position);
  orientation_.set(t.rotation_vector);
  written();
}

Pose Pose::fromTransform(const core::RigidTransform& t) { return Pose(t.position, t.rotation_vector); }

void bindModule(py::module_& m) {
  g_small_angle_tol = py::module_::import("halvorn.constants").attr("SMALL_ANGLE_TOL").cast<double>();
  m.doc() = "Rigid transforms: position in metres and orientation as a rotation vector (unit axis times angle).";

  // Made once, like any default argument, and copied into each new pose.
  py::array_t<double> zero_position = Pose().position();
  py::array_t<double> zero_orientation = Pose().orientation();

  m.def(
      "euler2orientation",
      [](shown::ArrayLike u, const std::string& axes) -> py::array_t<double> {
        const Eigen::Vector3d angles = bind::readVector3(u);
        try {
          return newArray(core::eulerToRotationVector(angles, axes));
        } catch (const std::invalid_argument&) {
          // A rejected axes of "XYW" is raised as KeyError 'sxyw'. std::tolower is undefined for a
          // negative char, hence the cast to unsigned char.
          std::string key = "s";
          for (char c : axes) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
          bind::raiseKeyError(py::str(key));
        }
      },
      py::arg("u"), py::arg("axes") = "xyz",
      "Rotation vector (3 float64) of three angles in rad about fixed axes, applied in the order "
      "that axes names (one of xyz, xyx, xzy, xzx, yzx, yzy, yxz, yxy, zxy, zxz, zyx, zyz; any case), u[0] first.");

  py::class_<Pose>(m, "Pose", "A rigid transform: position (m) and rotation vector (rad). The identity by default.")
      .def(py::init<shown::ArrayLike, shown::ArrayLike>(), py::arg_v("position", zero_position, "[0, 0, 0]"),
           py::arg_v("orientation", zero_orientation, "[0, 0, 0]"),
           "Pose at position (3 numbers, m) with orientation a rotation vector (3 numbers, rad).")
      .def(
          "__matmul__",
          [](const Pose& a, const Pose& b) { return Pose::fromTransform(a.transform().compose(b.transform(), g_small_angle_tol)); },
          py::arg("other"), "Composition a @ b: other read as expressed in the frame of self.")
      .def(
          "__sub__",
          [](const Pose& a, const Pose& b) { return Pose::fromTransform(a.transform().difference(b.transform(), g_small_angle_tol)); },
          py::arg("other"),
          "Difference a - b: position pa - pb (not rotated), rotation Ra Rb^T. Its 6-vector is the pose error.")
      .def("inverse", [](const Pose& a) { return Pose::fromTransform(a.transform().inverse(g_small_angle_tol)); },
           "The inverse transform.")
      .def("position", &Pose::position, "The stored position array (3 float64, m); writing into it moves the pose.")
      .def(
          "setPosition", [](Pose& self, shown::ArrayLike xyz) { self.setPosition(xyz); }, py::arg("xyz"),
          "Replace the position by a copy of xyz (3 numbers, m).")
      .def("orientation", &Pose::orientation,
           "The stored rotation-vector array (3 float64, rad); writing into it turns the pose.")
      .def(
          "setOrientation", [](Pose& self, shown::ArrayLike xyz) { self.setOrientation(xyz); }, py::arg("xyz"),
          "Replace the rotation vector by a copy of xyz (3 numbers, rad), kept with any norm.")
      .def("rotation", &Pose::rotation, "A new 3x3 float64 rotation matrix.")
      .def(
          "setRotation", [](Pose& self, shown::ArrayLike mat) { self.setRotation(mat); }, py::arg("mat"),
          "Replace the orientation by that of a 3x3 rotation matrix.")
      .def_static(
          "_AnglesToAngleAndAxis",
          [](shown::ArrayLike angles) -> shown::Tuple<shown::Float, shown::NdArray> {
            const core::AngleAxis aa = core::anglesToAngleAndAxis(bind::readVector3(angles), g_small_angle_tol);
            return py::make_tuple(aa.angle, newArray(aa.axis));
          },
          py::arg("angles"), "(angle, axis) of a rotation vector; the axis is (0, 0, 1) for a norm up to SMALL_ANGLE_TOL.")
      .def("toVector", &Pose::toVector, "A new 6-array [x, y, z, rx, ry, rz].")
      .def(
          "fromVector", [](Pose& self, shown::NdArray u) { self.fromVector(u); }, py::arg("u"),
          "Replace position and rotation vector from [x, y, z, rx, ry, rz].")
      .def_static(
          "CreateFromVector",
          [](shown::NdArray u) {
            const Eigen::VectorXd v = bind::readVector(u, 6);
            return Pose::fromTransform({v.head<3>(), v.tail<3>()});
          },
          py::arg("u"), "A new pose from [x, y, z, rx, ry, rz].")
      .def_property(
          "_pos_xyz", [](const Pose& p) { return p.position(); }, [](Pose& p, py::handle v) { p.setPosition(v); })
      .def_property(
          "_rot_xyz", [](const Pose& p) { return p.orientation(); }, [](Pose& p, py::handle v) { p.setOrientation(v); });
  bind::refuseUnbuiltInstances(m.attr("Pose"));
  // Added after the methods are bound, because those take the call whenever fastProduct() returns
  // null.
  bind::addFastPath<&fastProduct<&core::RigidTransform::compose>>(m.attr("Pose"), "__matmul__");
  bind::addFastPath<&fastProduct<&core::RigidTransform::difference>>(m.attr("Pose"), "__sub__");
}

}  // namespace halvorn::pose
