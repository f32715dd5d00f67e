#include <Eigen/Core>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/errors.h"
#include "common/files.h"
#include "common/logging.h"
#include "common/numpy.h"
#include "common/messages.h"
#include "common/model_class.h"
#include "common/shown.h"
#include "common/tree.h"
#include "dynamics/compiled.h"
#include "dynamics/joint.h"
#include "dynamics/link.h"
#include "material/material.h"
#include "pose/pose.h"

namespace halvorn::dynamics {
namespace {

py::module_& dynamicsModule() {
  static auto* module = new py::module_(py::module_::import("halvorn.dynamics"));  // outlives finalisation
  return *module;
}

std::string text(py::handle value) { return py::str(value); }

// What a build makes, before it replaces the chain's state.
struct Built {
  py::dict links, joints, materials;
  py::object base_link = py::none();
};

// The build of a chain message: materials, one body and link per body entry, one joint per joint
// entry hanging its child link under its parent, and the one link without a parent. Builds new
// objects only, so a failure leaves the chain as it was.
Built build(py::handle config, py::handle mesh_file_path) {
  Built out;
  material::addMaterials(out.materials, config.attr("materials"), [](py::handle message) {
    bind::logDebug("Adding material '" + text(message.attr("name")) + "'");
  });
  py::module_& dynamics = dynamicsModule();
  for (py::handle message : bind::snapshot(config.attr("bodies"))) {
    bind::logDebug("Adding link '" + text(message.attr("name")) + "'");
    py::object body = dynamics.attr("_Body")();
    body.attr("_setConfig")(py::arg("config") = message, py::arg("mesh_file_path") = mesh_file_path,
                            py::arg("materials") = out.materials);
    out.links[message.attr("name")] = dynamics.attr("_Link")(py::arg("body") = body);
  }
  for (py::handle message : bind::snapshot(config.attr("joints"))) {
    bind::logDebug("Adding joint '" + text(message.attr("name")) + "'");
    py::object joint = dynamics.attr("_Joint")();
    joint.attr("_setConfig")(py::arg("config") = message);
    out.joints[message.attr("name")] = joint;
  }
  py::dict has_parent;
  // The trees joined so far, by link: the top of each link's tree tells a cycle at once, where
  // setParent walks up from the parent for every joint (quadratic in a long line of links).
  std::unordered_map<PyObject*, PyObject*> above;
  auto topOf = [&above](PyObject* link) {
    PyObject* top = link;
    for (auto it = above.find(top); it != above.end(); it = above.find(top)) top = it->second;
    for (auto it = above.find(link); it != above.end() && it->second != top; it = above.find(link)) {
      PyObject* next = it->second;
      it->second = top;  // shortcut the next search
      link = next;
    }
    return top;
  };
  for (auto item : out.joints) {
    py::handle joint = item.second;
    py::object joint_config = joint.attr("_getConfig")();
    py::object parent_name = joint_config.attr("parent"), child_name = joint_config.attr("child");
    bind::logDebug("Linking parent '" + text(parent_name) + "' to child '" + text(child_name) + "'");
    if (!out.links.contains(parent_name)) bind::raiseKeyError(parent_name);
    if (!out.links.contains(child_name)) bind::raiseKeyError(child_name);
    // The joints must make a tree: one parent per link, and no link above itself.
    if (parent_name.equal(child_name))
      bind::raiseRuntimeError("Link '" + text(child_name) + "' cannot be its own parent");
    if (has_parent.contains(child_name))
      bind::raiseRuntimeError("Link '" + text(child_name) + "' has more than one parent");
    has_parent[child_name] = py::none();
    py::object parent = out.links[parent_name], child = out.links[child_name];
    if (bind::isExactly<Link>(parent) && bind::isExactly<Link>(child)) {
      if (topOf(parent.ptr()) == child.ptr())
        bind::raiseRuntimeError("Joints form a cycle through link '" + text(child_name) + "'");
      py::setattr(child, "_joint", joint);
      hangUnder(parent, child);
    } else {
      child.attr("setJoint")(py::arg("joint") = joint);
      try {
        child.attr("setParent")(py::arg("link") = parent);
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_RuntimeError)) throw;
        bind::raiseFrom(e, PyExc_RuntimeError, "Joints form a cycle through link '" + text(child_name) + "'");
      }
    }
    above[child.ptr()] = topOf(parent.ptr());
  }
  for (auto item : out.links) {
    if (!item.second.attr("parent")().is_none()) continue;
    if (!out.base_link.is_none()) bind::raiseRuntimeError("Multiple base links not supported");
    bind::logDebug("Setting local base '" + text(item.first) + "'");
    out.base_link = py::reinterpret_borrow<py::object>(item.second);
  }
  return out;
}

bool selected(py::handle key, py::handle link_names) {
  return !bind::isTrue(link_names) || bind::isTrue(link_names.attr("__contains__")(key));
}

enum class ElementGroup { Coordinates, Surfaces, Obstacles };

// The elements of one group of a selected link, as a tuple: show() and visible() of an element are
// Python calls, which may change the body's own lists while they are walked.
py::tuple elementsOf(py::handle link, ElementGroup group) {
  if (group == ElementGroup::Coordinates) return py::make_tuple(link.attr("getVisualCoordinate")());
  py::object body = link.attr("getBody")();
  return bind::snapshot(body.attr(group == ElementGroup::Surfaces ? "getVisualSurfaces" : "getVisualObstacles")());
}

// The links as they are when a switch starts: link_names' __bool__ and __contains__ are Python
// calls that may change _links or free its links.
std::vector<std::pair<py::object, py::object>> linksNow(py::handle self) {
  return bind::dictItems(py::dict(self.attr("_links")));
}

void showGroup(py::handle self, ElementGroup group, bool show, py::handle link_names) {
  for (const auto& [name, link] : linksNow(self))
    if (selected(name, link_names))
      for (py::handle element : elementsOf(link, group)) element.attr("show")(py::arg("show") = show);
}

bool groupVisible(py::handle self, ElementGroup group, py::handle link_names) {
  bool visible = true;
  for (const auto& [name, link] : linksNow(self))
    if (selected(name, link_names))
      for (py::handle element : elementsOf(link, group))
        visible = bind::isTrue(element.attr("visible")()) && visible;
  return visible;
}

// More positions than any chain can have, and far below where counting or slicing them overflows.
constexpr long long kMaxPositions = 1LL << 24;

std::string maxPositionsText() { return std::to_string(kMaxPositions); }

// A joint's dofs() in a wide type, refused when no chain could have that many positions.
long long dofsOf(py::handle joint) {
  if (bind::isExactly<Joint>(joint)) return core::jointDofs(bind::exactCppPart<Joint>(joint).type());
  py::object count = bind::callMethod(joint, "dofs");
  long long n = 0;
  int overflow = 0;
  if (PyLong_Check(count.ptr())) {
    n = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  } else {
    n = count.cast<long long>();  // numpy integers and the like, as before
  }
  if (overflow || n < 0 || n > kMaxPositions)
    bind::raiseValueError("A joint's dofs() must be between 0 and " + maxPositionsText() + ", not " + text(count));
  return n;
}

// The chain's joints and their position counts, in joint order.
struct JointTable {
  std::vector<std::pair<py::object, long long>> joints;
  long long dofs = 0;
  bool exact = true;  // every joint is exactly a _Joint
};

JointTable jointTable(py::handle self) {
  static const bind::Name joints_name("_joints");
  py::object attribute = py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), joints_name.ptr()));
  if (!attribute) throw py::error_already_set();
  const py::dict joints(std::move(attribute));
  JointTable table;
  // Taken whole first: a dofs() override may change _joints.
  table.joints.reserve(static_cast<size_t>(PyDict_GET_SIZE(joints.ptr())));
  Py_ssize_t position = 0;
  PyObject *key, *joint;
  while (PyDict_Next(joints.ptr(), &position, &key, &joint))
    table.joints.emplace_back(py::reinterpret_borrow<py::object>(joint), 0);
  for (auto& [joint, n] : table.joints) {
    n = dofsOf(joint);
    table.exact = table.exact && bind::isExactly<Joint>(joint);
    table.dofs += n;
    if (table.dofs > kMaxPositions) bind::raiseValueError("A chain has at most " + maxPositionsText() + " positions");
  }
  return table;
}

[[noreturn]] void raiseCount(long long expected, long long given) {
  bind::raiseValueError("Chain expected " + std::to_string(expected) + " positions, " + std::to_string(given) +
                        " were provided");
}

// The values of a plain vector of floats (what np.array would make a float64 vector of), copied
// out before any joint runs: a float64 array of one dimension, or a list or tuple of floats.
bool readFloats(py::handle positions, std::vector<double>& out) {
  return bind::readPlainFloats(positions, [&](Py_ssize_t n) {
    out.resize(static_cast<size_t>(n));
    return out.data();
  });
}

// What setPositions hands the joints, with everything it refuses found before any joint changes:
// the count, and anything but one vector of numbers.
struct CheckedPositions {
  JointTable table;
  bool floats = false;         // our own joints from a vector of floats: `values` holds them
  std::vector<double> values;
  py::object array;            // otherwise: the positions as one numeric array (py::array would make one)
};

CheckedPositions checkedPositions(py::handle self, py::handle positions) {
  CheckedPositions out;
  out.table = jointTable(self);
  const JointTable& table = out.table;
  if (table.exact && readFloats(positions, out.values)) {
    if (static_cast<long long>(out.values.size()) != table.dofs)
      raiseCount(table.dofs, static_cast<long long>(out.values.size()));
    out.floats = true;
    return out;
  }
  py::array array = bind::numpy().attr("array")(positions);
  const py::ssize_t given = py::len(array);
  if (given != table.dofs) raiseCount(table.dofs, given);
  // One vector of numbers: a table of them would be cut into rows that the joints store as
  // positions nothing can read back.
  if (array.ndim() != 1)
    bind::raiseValueError("Chain positions must be one vector of numbers, not an array of shape " +
                          text(array.attr("shape")));
  const char kind = py::detail::array_descriptor_proxy(py::detail::array_proxy(array.ptr())->descr)->kind;
  // Objects pass when they are numbers (numpy's own error tells which one is not).
  if (kind == 'O') bind::copyToFloatArray(array);
  else if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
    bind::raiseValueError("Chain positions must be one vector of numbers, not an array of " + text(array.attr("dtype")));
  out.array = std::move(array);
  return out;
}

void setPositions(py::object self, py::object positions) {
  const CheckedPositions checked = checkedPositions(self, positions);
  if (checked.floats) {
    // Our own joints from a vector of floats: no array copy, no slices, no Python arguments.
    size_t start = 0;
    for (const auto& [joint, n] : checked.table.joints) {
      Joint::setPositionExact(joint, n ? &checked.values[start] : nullptr);
      start += static_cast<size_t>(n);
    }
    return;
  }
  // Our own joints take a float64 vector's values directly; anything else (other dtypes, joints of
  // Python classes) goes as slices through each joint's setPositions.
  const py::array array = py::reinterpret_borrow<py::array>(checked.array);
  const bool plain = py::isinstance<py::array_t<double>>(array);
  const double* data = plain ? static_cast<const double*>(array.data()) : nullptr;
  py::ssize_t start = 0;
  for (const auto& [joint, n] : checked.table.joints) {
    const py::ssize_t count = static_cast<py::ssize_t>(n);
    if (data && count <= 1 && bind::isExactly<Joint>(joint)) Joint::setPositionExact(joint, count ? data + start : nullptr);
    else Joint::setPositionsOf(joint, array[py::slice(start, start + count, 1)]);
    start += count;
  }
}

// The class's own setPositions, once bound: checkPositions asks only a chain that keeps it.
py::handle& ownSetPositions() {
  static py::handle function;  // a reference held for good
  return function;
}

py::object lookup(py::handle self, const char* table, py::handle name) {
  py::dict entries = self.attr(table);
  if (!entries.contains(name)) bind::raiseKeyError(name);
  return entries[name];
}

// Builds the chain from config aside, then replaces the chain's state with it: a message the
// build rejects leaves the chain as it was. Shared by _setConfig and _buildChain, so a subclass
// that overrides one of them and calls the other does not recurse.
void applyConfig(py::object self, py::object config) {
  Built built = build(config, self.attr("_mesh_file_path"));
  self.attr("_config") = config;
  self.attr("_links") = built.links;
  self.attr("_joints") = built.joints;
  self.attr("_materials") = built.materials;
  self.attr("_base_link") = built.base_link;
  self.attr("showCoordinates")(py::arg("show") = false);
  self.attr("showSurfaces")(py::arg("show") = true);
  self.attr("showObstacles")(py::arg("show") = false);
  // The links held: the switches above ran Python code that may have changed _links, and a body's
  // getVisualElements may change it again.
  py::list elements;
  for (const py::object& link : bind::dictValues(built.links))
    for (py::handle e : link.attr("getVisualElements")()) elements.append(e);
  self.attr("_visual_group") = bind::importedModule("halvorn.visual").attr("VisualGroup")(py::arg("elements") = elements);
  self.cast<Chain&>().compiled = CompiledChain::compile(bind::dictValues(built.links), built.joints);
}

// setPositions(q) with q given by position, ahead of pybind11's argument matching.
PyObject* fastSetPositions(PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2 || !py::isinstance<Chain>(args[0])) return nullptr;
  try {
    setPositions(py::reinterpret_borrow<py::object>(args[0]), py::reinterpret_borrow<py::object>(args[1]));
    Py_RETURN_NONE;
  } catch (...) {
    return bind::raiseInFlight();
  }
}

}  // namespace

void checkPositions(py::handle chain, py::handle positions) {
  if (bind::usesMethod(chain, "setPositions", ownSetPositions())) checkedPositions(chain, positions);
}

bool setExactChainPositions(py::handle chain, const double* values, size_t n) {
  if (!bind::isExactly<Chain>(chain)) return false;
  static const bind::Name joints_name("_joints");
  py::handle joints = bind::dictItem(chain, joints_name);
  if (!joints || !PyDict_CheckExact(joints.ptr())) return false;
  // Looked at before anything is asked of a joint: a table the chain's own method must handle
  // then sees each of its joints' dofs() asked once, as it would.
  Py_ssize_t position = 0;
  PyObject *key, *joint;
  while (PyDict_Next(joints.ptr(), &position, &key, &joint))
    if (!bind::isExactly<Joint>(joint)) return false;
  // Every joint held, and its count read, before the first is written: a joint's old positions
  // array, freed by the write, may belong to a class that runs any code, on the table too. A
  // short arm's joints are held without allocating.
  constexpr size_t kInline = 16;
  const size_t count = static_cast<size_t>(PyDict_GET_SIZE(joints.ptr()));
  struct Held {
    py::object joint;
    int moves = 0;
  };
  Held inline_held[kInline];
  std::vector<Held> heap_held(count > kInline ? count : 0);
  Held* held = count > kInline ? heap_held.data() : inline_held;
  long long dofs = 0;
  size_t k = 0;
  position = 0;
  while (k < count && PyDict_Next(joints.ptr(), &position, &key, &joint)) {
    held[k].joint = py::reinterpret_borrow<py::object>(joint);
    held[k].moves = core::jointDofs(bind::exactCppPart<Joint>(joint).type());
    dofs += held[k++].moves;
  }
  if (dofs > kMaxPositions) bind::raiseValueError("A chain has at most " + maxPositionsText() + " positions");
  if (static_cast<long long>(n) != dofs) raiseCount(dofs, static_cast<long long>(n));
  size_t start = 0;
  for (size_t i = 0; i < k; ++i) {
    Joint::setPositionExact(held[i].joint, held[i].moves ? values + start : nullptr);
    start += static_cast<size_t>(held[i].moves);
  }
  return true;
}

long long Chain::messageDofs(py::handle config) {
  py::dict dofs;
  for (py::handle message : config.attr("joints"))
    dofs[message.attr("name")] = py::int_(core::jointDofs(Joint::jointType(message)));
  long long total = 0;
  for (auto item : dofs) total += item.second.cast<long long>();
  return total;
}

int Chain::visitHeld(visitproc visit, void* arg) const { return compiled ? compiled->visit(visit, arg) : 0; }

void bindChain(py::module_& m) {
  bind::ModelClass<Chain, property::WithConfig> chain(
      m, "_Chain",
      "A kinematic chain built from a dynamics_pb2.Chain: materials, one link per body, joints in joint order, one "
      "base link, and a VisualGroup of every visual element.");
  chain.init(
      [](py::object self, shown::Path mesh_file_path_given) {
        // Kept as text: bodies, and scripts reading the attribute, get a str for a path object.
        const py::object mesh_file_path = bind::fspath(mesh_file_path_given);
        bind::require(bind::pathExists(mesh_file_path));
        self.attr("_mesh_file_path") = mesh_file_path;
        self.attr("_config") = bind::messageClass("dynamics_pb2", "Chain")();
        self.attr("_base_link") = py::none();
        self.attr("_visual_group") = py::none();
        self.attr("_links") = py::dict();
        self.attr("_joints") = py::dict();
        self.attr("_materials") = py::dict();
      },
      py::arg("mesh_file_path") = "./", "An empty chain whose meshes are resolved against mesh_file_path.");
  chain.visitHeld<&Chain::visitHeld>();

  chain.getter<shown::dynamics_pb2::Chain>("_getConfig", "_config", "The message last applied, itself.");
  chain.def(
      "_setConfig", shown::as<void(py::object, shown::dynamics_pb2::Chain)>(&applyConfig), py::arg("config"),
      "Keep the dynamics_pb2.Chain itself and rebuild everything from it (links, joints at zero, materials, default "
      "visibility: frames hidden, surfaces shown, obstacles hidden). KeyError for a joint naming no body, "
      "RuntimeError for a second base link or joints that do not form a tree; the chain is then unchanged.");
  chain.def(
      "_buildChain", [](py::object self) { applyConfig(self, self.attr("_config")); },
      "Rebuild everything from the configuration message.");

  // Made once, like a default argument, and never changed.
  py::list all_links;
  struct Switch {
    const char *show, *visible, *what;
    ElementGroup group;
  };
  for (const Switch& sw : {Switch{"showCoordinates", "getCoordinatesVisible", "frames", ElementGroup::Coordinates},
                           Switch{"showSurfaces", "getSurfacesVisible", "surfaces", ElementGroup::Surfaces},
                           Switch{"showObstacles", "getObstaclesVisible", "obstacles", ElementGroup::Obstacles}}) {
    const ElementGroup group = sw.group;
    chain.def(
        sw.show,
        [group](py::object self, bool show, shown::List<shown::Str> link_names) {
          showGroup(self, group, show, link_names);
        },
        py::arg("show"), py::arg("link_names") = all_links,
        (std::string("Show or hide the ") + sw.what + " of the links named (of every link when the list is empty).")
            .c_str());
    chain.def(
        sw.visible,
        [group](py::object self, shown::List<shown::Str> link_names) { return groupVisible(self, group, link_names); },
        py::arg("link_names") = all_links,
        (std::string("Whether all ") + sw.what +
         " of the links named (or of all) are visible; true when there is none.")
            .c_str());
  }

  chain.def(
      "dofs", [](py::object self) { return jointTable(self).dofs; },
      "The number of joint positions: one per rotary or linear joint.");
  chain.def(
      "getPositions",
      [](py::object self) -> shown::NdArray {
        py::list parts;
        parts.append(bind::numpy().attr("zeros")(0));
        for (const auto& item : jointTable(self).joints) parts.append(bind::callMethod(item.first, "getPositions"));
        return bind::numpy().attr("concatenate")(parts);
      },
      "A new float64 array: the joints' positions in joint order.");
  chain.def("setPositions", shown::as<void(py::object, shown::ArrayLike)>(&setPositions), py::arg("positions"),
            "Hand each joint its part of positions (one value per rotary or linear joint, in joint order). ValueError "
            "\"Chain expected {} positions, {} were provided\" for another count, and for anything but one vector "
            "of numbers, with no joint changed.");
  bind::addFastPath<&fastSetPositions>(chain.cls(), "setPositions");
  ownSetPositions() = py::getattr(chain.cls(), "setPositions").release();
  for (const char* method : {"_findLink", "_getLink"})
    chain.def(
        method, [](py::object self, shown::Str name) -> shown::Link { return lookup(self, "_links", name); },
        py::arg("name"), "The link of that name; KeyError(name) when there is none.");
  chain.def(
      "_getJoint", [](py::object self, shown::Str name) -> shown::Joint { return lookup(self, "_joints", name); },
      py::arg("name"), "The joint of that name; KeyError(name) when there is none.");
  chain.getter<shown::Optional<shown::Link>>("_getBaseLink", "_base_link", "The base link, or None.");
  chain.def(
      "_getRootLink",
      [](py::object self) -> shown::Optional<shown::Link> {
        py::object link = self.attr("_base_link");
        if (link.is_none()) return link;
        LoopGuard guard;
        for (py::object up = link.attr("parent")(); !up.is_none(); up = link.attr("parent")()) {
          guard.visit(up);
          link = up;
        }
        return link;
      },
      "The top of the tree the base link hangs in (None without a base link).");
  chain.getter<shown::Optional<shown::VisualGroup>>("_getVisualGroup", "_visual_group", "The VisualGroup, or None.");
  chain.defStatic(
      "_updateVisualElementsRecursive",
      [](bind::Instance<Link> link, const pose::Pose& base_pose) { updateVisualElements(link, base_pose.transform()); },
      py::arg("link"), py::arg("base_pose"),
      "Place every visual element of link and the links below it; base_pose is the world pose of link's parent.");
  chain.defStatic(
      "_printLinkInfoRecursive",
      [](bind::Instance<Link> top) {
        std::vector<py::object> pending{top.object()};
        LoopGuard guard;
        while (!pending.empty()) {
          py::object link = std::move(pending.back());
          pending.pop_back();
          if (!guard.firstVisit(link)) continue;
          py::object parent = link.attr("parent")();
          const std::string parent_name = parent.is_none() ? "None" : text(parent.attr("name")());
          bind::logInfo("Link: '" + text(link.attr("name")()) + "', parent: '" + parent_name + "'");
          py::list children = link.attr("children")();
          for (py::ssize_t i = static_cast<py::ssize_t>(children.size()) - 1; i >= 0; --i)
            pending.push_back(children[static_cast<size_t>(i)]);
        }
      },
      py::arg("link"), "Log (info) one line per link of the tree below link, with its parent's name.");

  bind::defChecked(
      m, "_compiledWorldPose",
      [](bind::Instance<Chain> chain, bind::Instance<Link> link,
         shown::Optional<shown::ArrayLike> positions) -> shown::Optional<shown::Pose> {
        const std::shared_ptr<CompiledChain> compiled = chain.cpp().compiled;
        if (!compiled || !compiled->refresh(chain.object().attr("_joints"))) return py::none();
        const long index = compiled->indexOf(link);
        if (index < 0) return py::none();
        const Eigen::VectorXd q = positions.is_none() ? compiled->positions() : bind::readVector(positions, compiled->dofs());
        const core::Transform frame = compiled->frame(static_cast<size_t>(index), q);
        const py::object top = py::reinterpret_borrow<py::object>(compiled->top(static_cast<size_t>(index)));
        py::object above = top.attr("parent")();
        const core::Transform world =
            above.is_none() ? frame : core::toTransform(worldPoseOf(above), pose::smallAngleTol()) * frame;
        return py::cast(pose::Pose::fromTransform(core::fromTransform(world)));
      },
      py::arg("chain"), py::arg("link"), py::arg("positions") = py::none(),
      "The world pose that link would have at positions (the chain's vector; None: as the joints stand), from the "
      "chain's compiled form and without moving a joint; None when the compiled form cannot stand for the chain now. "
      "A check of the form that robots, Jacobians and inverse kinematics run on.");
  chain.def(
      "save",
      [](py::object self, const bind::PathText& path) {
        const std::string& file = path;
        bind::require(bind::hasObjectExtension(py::str(file)));
        const std::string json =
            py::module_::import("google.protobuf.json_format").attr("MessageToJson")(self.attr("_config")).cast<std::string>();
        bind::writeTextAtomically(file, json);
      },
      py::arg("file"),
      "Write the configuration message as a chain description file (protobuf JSON). The file is replaced whole or "
      "not at all.");
  chain.def(
      "load",
      [](py::object self, shown::Path given) {
        const py::object file = bind::fspath(given);
        bind::require(bind::pathExists(file));
        bind::require(bind::hasObjectExtension(file));
        const std::string path = py::str(file);
        py::object config = bind::messageClass("dynamics_pb2", "Chain")();
        bind::parseMessageFile(path, bind::readText(path), config);
        self.attr("_setConfig")(py::arg("config") = config);
      },
      py::arg("file"),
      "Build the chain from a chain description file. json_format.ParseError for text that is not a chain message; "
      "the chain is then unchanged.");
}

}  // namespace halvorn::dynamics
