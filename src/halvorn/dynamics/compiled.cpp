#include "dynamics/compiled.h"

#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "common/pyobject.h"
#include "dynamics/joint.h"
#include "dynamics/link.h"
#include "pose/pose.h"

namespace halvorn::dynamics {
namespace {

const bind::Name& jointName() {
  static const bind::Name name("_joint");
  return name;
}
const bind::Name& parentName() {
  static const bind::Name name("_parent");
  return name;
}

// The joint as the core computes with it, or nothing when a pose's arrays cannot be read (the walk
// over the objects then raises their error).
std::optional<core::Joint> readJoint(const Joint& joint) {
  try {
    return joint.snapshot();
  } catch (py::error_already_set&) {
    return std::nullopt;
  }
}

// Equal numbers; a NaN is never equal, so a pose holding one is recompiled, then left to the walk.
bool same(const core::Vector3& a, const core::Vector3& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

bool finite(const core::Joint& joint) {
  return joint.axis.allFinite() && joint.base.position.allFinite() && joint.base.rotation_vector.allFinite() &&
         joint.relative.position.allFinite() && joint.relative.rotation_vector.allFinite();
}

}  // namespace

std::shared_ptr<CompiledChain> CompiledChain::compile(std::vector<py::object> links, py::handle joints) {
  auto compiled = std::make_shared<CompiledChain>();
  compiled->links_ = std::move(links);
  compiled->table_ = bind::dictValues(joints);
  compiled->table_stamp_.stamp(joints.ptr());
  compiled->recompile();
  return compiled;
}

void CompiledChain::recompile() {
  stale_ = false;
  all_ok_ = false;
  frames_ready_ = false;
  nodes_.clear();
  tree_.reset();

  // The links that can be compiled, with their parent as they hold it now.
  struct Candidate {
    PyObject* link;
    PyObject* joint;
    PyObject* parent;
  };
  std::vector<Candidate> candidates;
  std::unordered_map<PyObject*, size_t> candidate_of;
  for (const py::object& link : links_) {
    Link* part = bind::exactPart<Link>(link);
    if (!part) continue;
    part->compiled.reset();  // set again below when it is compiled
    py::handle joint = bind::dictItem(link, jointName());
    if (!joint || !bind::isExactly<Joint>(joint)) continue;
    const Joint* joint_part = bind::builtCppPart<Joint>(joint);
    if (!joint_part || !joint_part->basePose() || !joint_part->relativePose()) continue;
    if (!candidate_of.emplace(link.ptr(), candidates.size()).second) continue;  // listed twice
    py::handle parent = bind::dictItem(link, parentName());
    candidates.push_back({link.ptr(), joint.ptr(), parent ? parent.ptr() : nullptr});
  }

  // Parents before children: breadth first from the tops. Links on a loop made by hand are never
  // reached and stay out (the walk reports the loop).
  std::vector<long> parent_candidate(candidates.size(), -1);
  std::vector<std::vector<size_t>> children(candidates.size());
  std::vector<size_t> order;
  for (size_t c = 0; c < candidates.size(); ++c) {
    auto it = candidate_of.find(candidates[c].parent);
    if (it == candidate_of.end()) {
      order.push_back(c);
    } else {
      parent_candidate[c] = static_cast<long>(it->second);
      children[it->second].push_back(c);
    }
  }
  for (size_t k = 0; k < order.size(); ++k)
    for (size_t child : children[order[k]]) order.push_back(child);

  std::vector<long> node_of(candidates.size(), -1);
  std::vector<core::Joint> joints;
  std::vector<int> parents;
  nodes_.reserve(order.size());
  joints.reserve(order.size());
  parents.reserve(order.size());
  for (size_t c : order) {
    const Candidate& candidate = candidates[c];
    const Joint& joint = bind::exactCppPart<Joint>(candidate.joint);
    Node node{};
    node.link = candidate.link;
    node.joint = candidate.joint;
    node.held_joint = py::reinterpret_borrow<py::object>(candidate.joint);
    node.parent = parent_candidate[c] < 0 ? -1 : node_of[static_cast<size_t>(parent_candidate[c])];
    const Node* above = node.parent < 0 ? nullptr : &nodes_[static_cast<size_t>(node.parent)];
    node.top = above ? above->top : static_cast<long>(nodes_.size());
    node.depth = above ? above->depth + 1 : 1;
    node.good = false;
    // Arrays that cannot be read compile as zeros; check() then leaves the link to the walk.
    node.compiled = readJoint(joint).value_or(core::Joint{joint.type(), joint.axis(), {}, {}});
    node.table_index = -1;
    node_of[c] = static_cast<long>(nodes_.size());
    joints.push_back(node.compiled);
    parents.push_back(static_cast<int>(node.parent));
    nodes_.push_back(node);
  }
  tree_.emplace(joints, parents, pose::smallAngleTol());
  q_ = Eigen::VectorXd::Zero(tree_->dofs());

  const std::weak_ptr<CompiledChain> self = weak_from_this();
  for (size_t i = 0; i < nodes_.size(); ++i) {
    nodes_[i].position_index = tree_->positionIndex(i);
    Link& part = bind::exactCppPart<Link>(nodes_[i].link);
    part.compiled = self;
    part.compiled_index = i;
  }
  mapTable();
}

void CompiledChain::mapTable() {
  // The joint table's positions, and the compiled links they drive.
  std::unordered_map<PyObject*, Eigen::Index> table_index_of;
  table_ok_ = true;
  table_dofs_ = 0;
  for (const py::object& joint : table_) {
    const Joint* part = bind::exactPart<Joint>(joint);
    if (!part) {
      table_ok_ = false;
      break;
    }
    if (core::jointDofs(part->type()) == 0) continue;
    // A joint listed twice keeps the entry that setPositions writes last.
    table_index_of[joint.ptr()] = table_dofs_;
    ++table_dofs_;
  }
  for (Node& node : nodes_) {
    auto it = table_index_of.find(node.joint);
    node.table_index = table_ok_ && it != table_index_of.end() && node.position_index >= 0 ? static_cast<long>(it->second) : -1;
  }
}

bool CompiledChain::recompileJoint(Node& node, size_t index, const Joint& joint) {
  const std::optional<core::Joint> now = readJoint(joint);
  if (!now) return false;
  node.compiled = *now;
  if (!finite(*now)) return false;
  tree_->setJoint(index, *now);
  frames_ready_ = false;
  return true;
}

CompiledChain::Check CompiledChain::check(size_t index) {
  Node& node = nodes_[index];
  if (!bind::isExactly<Link>(node.link)) return Check::Structure;
  PyObject* dict = bind::instanceDict(node.link);
  if (!node.checked.unchanged(dict)) {
    py::handle joint_object = bind::dictItem(node.link, jointName());
    if (joint_object.ptr() != node.joint) return Check::Structure;
    // A top's parent is read by whoever goes on past it.
    if (node.parent >= 0 &&
        bind::dictItem(node.link, parentName()).ptr() != nodes_[static_cast<size_t>(node.parent)].link)
      return Check::Structure;
    node.checked.stamp(dict);
  }
  // The link's dict holds node.joint, so it is alive; its class may still have been reassigned.
  if (!bind::isExactly<Joint>(node.joint)) return Check::Structure;
  const Joint* joint = bind::builtCppPart<Joint>(node.joint);
  if (!joint || joint->type() != node.compiled.type || !joint->basePose() || !joint->relativePose())
    return Check::Structure;
  // Both poses as they were found right last time (a move keeps the relative pose's version, and
  // writes exactly position() * axis()): only the position is new.
  const uint64_t base_version = joint->basePose()->version(), relative_version = joint->relativePose()->version();
  if (node.seen_base == base_version && node.seen_relative == relative_version &&
      same(joint->axis(), node.compiled.axis)) {
    if (node.position_index >= 0) setPosition(node.position_index, joint->position());
    return Check::Ok;
  }

  // The poses' numbers as the walk reads them; arrays it would refuse leave the link to the walk,
  // which raises the same error.
  core::RigidTransform base, relative;
  try {
    base = joint->basePose()->transform();
    relative = joint->relativePose()->transform();
  } catch (py::error_already_set&) {
    return Check::Unexplained;
  }
  const core::Joint& was = node.compiled;
  const core::JointType type = was.type;
  const bool kept_position = type != core::JointType::Linear, kept_orientation = type != core::JointType::Rotary;
  if (!same(base.position, was.base.position) || !same(base.rotation_vector, was.base.rotation_vector) ||
      (kept_position && !same(relative.position, was.relative.position)) ||
      (kept_orientation && !same(relative.rotation_vector, was.relative.rotation_vector)) ||
      !same(joint->axis(), was.axis)) {
    if (!recompileJoint(node, index, *joint)) return Check::Unexplained;
  }
  if (type == core::JointType::Fixed) {
    node.seen_base = base_version;
    node.seen_relative = relative_version;
    return Check::Ok;
  }
  // The moved half must be what moving to the joint's position wrote (the same products).
  const double q = joint->position();
  const core::Vector3& axis = joint->axis();
  const double* moved = type == core::JointType::Linear ? relative.position.data() : relative.rotation_vector.data();
  if (!(moved[0] == q * axis[0] && moved[1] == q * axis[1] && moved[2] == q * axis[2])) return Check::Unexplained;
  setPosition(node.position_index, q);
  node.seen_base = base_version;
  node.seen_relative = relative_version;
  return Check::Ok;
}

void CompiledChain::checkAll() {
  // check() runs no Python code, so the stamps stand throughout.
  const uint64_t shape = pose::shapeStamp(), world = pose::worldStamp();
  if (stale_) recompile();
  // A second round only after a changed structure was found and recompiled.
  for (int round = 0; round < 2; ++round) {
    bool structure = false;
    all_ok_ = true;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const Check result = check(i);
      if (result == Check::Structure) {
        structure = true;
        break;
      }
      Node& node = nodes_[i];
      node.good = result == Check::Ok && (node.parent < 0 || nodes_[static_cast<size_t>(node.parent)].good);
      all_ok_ = all_ok_ && result == Check::Ok;
    }
    if (!structure) {
      checked_shape_ = shape;
      positions_stamp_ = world;
      return;
    }
    recompile();
  }
  for (Node& node : nodes_) node.good = false;
  all_ok_ = false;
}

void CompiledChain::update() {
  if (stale_ || !all_ok_ || checked_shape_ != pose::shapeStamp()) {
    checkAll();
    return;
  }
  // Only joints moving to positions since every link was checked: through their own relative
  // poses, so the moved halves are position() * axis() and nothing else changed.
  const uint64_t world = pose::worldStamp();
  if (positions_stamp_ == world) return;
  for (const Node& node : nodes_)
    if (node.position_index >= 0)
      setPosition(node.position_index, bind::exactCppPart<Joint>(node.held_joint).position());
  positions_stamp_ = world;
}

std::optional<CompiledChain::Current> CompiledChain::currentFrame(py::handle link, const Link& part) {
  update();
  const size_t index = part.compiled_index;
  if (index >= nodes_.size() || nodes_[index].link != link.ptr() || !nodes_[index].good) return std::nullopt;
  if (!frames_ready_) {
    tree_->frames(q_, core::Transform::Identity(), frames_);
    frames_ready_ = true;
  }
  const Node& node = nodes_[index];
  return Current{&frames_[index], nodes_[static_cast<size_t>(node.top)].link, node.depth};
}

bool CompiledChain::refresh(py::handle joints) {
  pose::checkHandedOutArrays();
  if (stale_) recompile();
  if (!PyDict_Check(joints.ptr())) return false;
  if (!table_stamp_.unchanged(joints.ptr())) {
    table_ = bind::dictValues(joints);
    table_stamp_.stamp(joints.ptr());
    mapTable();
  }
  // A link of the chain left out (of a Python class) would move with the positions unseen.
  if (!table_ok_ || nodes_.size() != links_.size()) return false;
  update();
  return all_ok_;
}

Eigen::VectorXd CompiledChain::positions() const {
  Eigen::VectorXd out(table_dofs_);
  Eigen::Index k = 0;
  for (const py::object& joint : table_) {
    const Joint* part = bind::exactPart<Joint>(joint);
    if (!part) throw std::logic_error("The joint table holds a joint of another class");
    if (core::jointDofs(part->type()) > 0 && k < table_dofs_) out[k++] = part->position();
  }
  return out;
}

long CompiledChain::indexOf(py::handle link) const {
  if (!bind::isExactly<Link>(link)) return -1;
  const Link* part = bind::builtCppPart<Link>(link);
  if (!part || part->compiled.lock().get() != this) return -1;
  const size_t index = part->compiled_index;
  return index < nodes_.size() && nodes_[index].link == link.ptr() ? static_cast<long>(index) : -1;
}

core::Transform CompiledChain::frame(size_t index, const Eigen::Ref<const Eigen::VectorXd>& q) const {
  if (q.size() != table_dofs_) throw std::invalid_argument("Expected one position per moving joint of the table");
  Eigen::VectorXd positions = q_;
  for (const Node& node : nodes_)
    if (node.table_index >= 0) positions[node.position_index] = q[node.table_index];
  return tree_->frame(index, positions, core::Transform::Identity());
}

py::handle CompiledChain::top(size_t index) const {
  long at = static_cast<long>(index);
  while (nodes_.at(static_cast<size_t>(at)).parent >= 0) at = nodes_[static_cast<size_t>(at)].parent;
  return nodes_[static_cast<size_t>(at)].link;
}

core::Joint CompiledChain::joint(size_t index) const {
  const Node& node = nodes_.at(index);
  core::Joint out = node.compiled;
  // The moved half is the joint's position, as check() found it.
  if (node.position_index >= 0) {
    const core::Vector3 moved = q_[node.position_index] * out.axis;
    if (out.type == core::JointType::Linear) out.relative.position = moved;
    else out.relative.rotation_vector = moved;
  }
  return out;
}

bool CompiledChain::drives(py::handle joint) const {
  for (const py::object& entry : table_) {
    if (!entry.is(joint)) continue;
    const Joint* part = bind::exactPart<Joint>(entry);
    if (!part || core::jointDofs(part->type()) > 0) return true;
  }
  return false;
}

int CompiledChain::visit(visitproc visit, void* arg) const {
  for (const py::object& link : links_) Py_VISIT(link.ptr());
  for (const py::object& joint : table_) Py_VISIT(joint.ptr());
  for (const Node& node : nodes_) Py_VISIT(node.held_joint.ptr());
  return 0;
}

}  // namespace halvorn::dynamics
