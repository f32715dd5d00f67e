// The workspace table: a CSV file of custom items and the obstacles, mesh surfaces and task
// regions that belong to them, one object per row.
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/vtk_collect.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/construct_guard.h"
#include "common/logging.h"
#include "common/shown.h"
#include "common/tree.h"
#include "node/node.h"
#include "workspace/workspace.h"

namespace halvorn::workspace {
namespace {

constexpr std::array<const char*, 3> kPositionColumns{"PosX", "PosY", "PosZ"};
constexpr std::array<const char*, 9> kRotationColumns{"RotXX", "RotXY", "RotXZ", "RotYX", "RotYY",
                                                      "RotYZ", "RotZX", "RotZY", "RotZZ"};

enum class RowType { kCustomItem, kBox, kSphere, kCylinder, kCapsule, kMesh, kTaskRegion, kOther };

RowType rowType(const std::string& type) {
  static const std::unordered_map<std::string, RowType> types{
      {"CustomItem", RowType::kCustomItem}, {"Box", RowType::kBox},   {"Sphere", RowType::kSphere},
      {"Cylinder", RowType::kCylinder},     {"Capsule", RowType::kCapsule}, {"Mesh", RowType::kMesh},
      {"TaskRegion", RowType::kTaskRegion}};
  const auto found = types.find(type);
  return found == types.end() ? RowType::kOther : found->second;
}

// The cells of every row are read as text, so names and file names stay exactly as written, and
// each cell a row needs is checked before anything is built.
class Table {
 public:
  explicit Table(py::handle frame) {
    py::list columns(frame.attr("columns"));
    for (std::size_t i = 0; i < columns.size(); ++i) index_.emplace(py::str(columns[i]), i);
    rows_ = py::list(frame.attr("values").attr("tolist")());
  }
  std::size_t size() const { return rows_.size(); }

  // The text of a cell; KeyError(column) when the table has no such column, ValueError naming the
  // row when the cell is empty.
  py::str text(std::size_t row, const char* column) const {
    const auto found = index_.find(column);
    if (found == index_.end()) bind::raiseKeyError(py::str(column));
    py::object cell = py::list(rows_[row])[found->second];
    if (!py::isinstance<py::str>(cell) || py::len(cell) == 0) fail(row, column, "is empty");
    return py::reinterpret_borrow<py::str>(cell);
  }

  double number(std::size_t row, const char* column) const {
    py::str cell = text(row, column);
    PyObject* value = PyFloat_FromString(cell.ptr());
    if (!value) {
      PyErr_Clear();
      fail(row, column, "is not a number ('" + std::string(cell) + "')");
    }
    const double x = PyFloat_AsDouble(value);
    Py_DECREF(value);
    if (!std::isfinite(x)) fail(row, column, "is not a finite number ('" + std::string(cell) + "')");
    return x;
  }

  [[noreturn]] static void fail(std::size_t row, const char* column, const std::string& what) {
    bind::raiseValueError("Row " + std::to_string(row + 1) + " of the workspace table: cell '" + column + "' " + what);
  }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  py::list rows_;
};

// One row, read and checked.
struct Row {
  std::size_t index;
  RowType type;
  py::object name;    // CustomItem and TaskRegion rows
  py::object parent;  // every row but CustomItem
  py::list position;
  py::list rotation;  // three lists of three
  std::vector<double> sizes;  // Box: x, y, z; Sphere: radius; Cylinder, Capsule: radius, height
  py::object filename;        // Mesh: the file the surface loads
  double scale = 0;
  py::list rgb;
};

// The mesh file of a row: with a folder, only the cell's last path part (after "/" and then after
// a backslash) is joined onto it, so a row never reaches outside that folder.
py::object meshFile(const Table& table, std::size_t row, py::handle path) {
  py::str cell = table.text(row, "Filename");
  if (path.is_none()) return std::move(cell);
  std::string part = cell;
  for (char separator : {'/', '\\'}) {
    const auto at = part.rfind(separator);
    if (at != std::string::npos) part = part.substr(at + 1);
  }
  if (part.empty() || part == "." || part == "..")
    Table::fail(row, "Filename", "names no file in the folder ('" + std::string(cell) + "')");
  return py::module_::import("os").attr("path").attr("join")(path, part);
}

std::vector<Row> readRows(const Table& table, py::handle path) {
  std::vector<Row> rows;
  rows.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    Row row;
    row.index = i;
    row.type = rowType(table.text(i, "Type"));
    if (row.type == RowType::kCustomItem || row.type == RowType::kTaskRegion) row.name = table.text(i, "Name");
    if (row.type != RowType::kCustomItem) row.parent = table.text(i, "Parent");
    for (const char* column : kPositionColumns) row.position.append(table.number(i, column));
    for (std::size_t r = 0; r < 3; ++r) {
      py::list line;
      for (std::size_t c = 0; c < 3; ++c) line.append(table.number(i, kRotationColumns[3 * r + c]));
      row.rotation.append(line);
    }
    switch (row.type) {
      case RowType::kBox:
        for (const char* column : {"SizeX", "SizeY", "SizeZ"}) row.sizes.push_back(table.number(i, column));
        break;
      case RowType::kSphere:
        row.sizes.push_back(table.number(i, "Radius"));
        break;
      case RowType::kCylinder:
      case RowType::kCapsule:
        row.sizes.push_back(table.number(i, "Radius"));
        row.sizes.push_back(table.number(i, "Height"));
        break;
      case RowType::kMesh:
        row.filename = meshFile(table, i, path);
        row.scale = table.number(i, "Scale");
        for (const char* column : {"Red", "Green", "Blue"}) row.rgb.append(table.number(i, column));
        break;
      default:
        break;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

py::object rowPose(const Row& row) {
  py::object pose = py::module_::import("halvorn.pose").attr("Pose")(py::arg("position") = row.position);
  py::object mat = py::module_::import("numpy").attr("array")(row.rotation);
  bind::callMethod(pose, "setRotation", py::arg("mat") = mat);
  return pose;
}

py::object meshMaterial(const Row& row) {
  py::list white;
  for (int i = 0; i < 3; ++i) white.append(1.0);
  return py::module_::import("halvorn.material")
      .attr("Material")(py::arg("base_rgb") = row.rgb, py::arg("metallic_coefficient") = 0.2,
                        py::arg("roughness_coefficient") = 0.4, py::arg("coat_strength") = 1.0,
                        py::arg("coat_roughness") = 0.9, py::arg("coat_rgb") = white, py::arg("base_ior") = 1.5,
                        py::arg("coat_ior") = 2.2);
}

// What a load did so far, taken back when a later row fails, so that the workspace is as it was
// before the load and the corrected table loads. A step is recorded before the call it undoes
// (what that call did before it failed is undone too); every step is tried on its own, so the
// row's own error is the one that passes on.
class Undo {
 public:
  // A custom item or task region the load made: out of the workspace and the origin link again.
  void made(py::object node) {
    made_.insert(node.ptr());
    steps_.emplace_back([node] { node::Node::withdraw(node); });
  }
  bool madeHere(py::handle item) const { return made_.count(item.ptr()) > 0; }

  // Before `child` joins the list `list` of an item that was there before: whatever of the
  // adoption happened is reversed (listed, a child of the item, its base link under the item's).
  void adopting(py::object item, const char* list, py::object child) {
    steps_.emplace_back([item, list, child] {
      bind::ignoringErrors([&] {
        py::object listed = item.attr(list);
        if (!PyList_Check(listed.ptr())) return;
        // Identity tests only: no Python code runs while the list is searched.
        for (Py_ssize_t i = PyList_GET_SIZE(listed.ptr()) - 1; i >= 0; --i)
          if (PyList_GET_ITEM(listed.ptr(), i) == child.ptr()) {
            if (PySequence_DelItem(listed.ptr(), i) < 0) throw py::error_already_set();
            break;
          }
      });
      bind::ignoringErrors([&] {
        if (!py::getattr(child, "_parent", py::none()).is(item)) return;
        bind::leaveParent(child);
        py::setattr(child, "_parent", py::none());
      });
      bind::ignoringErrors([&] {
        py::object base = bind::callMethod(child, "_getBaseLink");
        if (base.is_none()) return;
        py::object link = base.attr("parent")();
        if (!link.is_none()) link.attr("removeChild")(py::arg("link") = base);
      });
    });
  }

  // Before the region named `name` joins an item that was there before: the item's name set and
  // the base poses of its regions, which joining moves to the item's, come back.
  void joining(py::object item, py::object name) {
    py::object names = py::none();
    bool had = true;
    bind::ignoringErrors([&] {
      names = item.attr("_task_region_names");
      had = bind::isTrue(names.attr("__contains__")(name));
    });
    std::vector<std::pair<py::object, py::object>> poses;
    bind::ignoringErrors([&] {
      // A copy of the entries: a region's getBasePose may run any code.
      py::list regions(py::dict(bind::callMethod(item, "getTaskRegions")).attr("items")());
      for (py::handle entry : regions) {
        py::object region = entry[py::int_(1)];
        poses.emplace_back(region, bind::callMethod(region, "getBasePose"));
      }
    });
    steps_.emplace_back([names, name, had, poses] {
      if (!had) bind::ignoringErrors([&] { names.attr("discard")(name); });
      for (const auto& [region, pose] : poses)
        bind::ignoringErrors([&] { bind::callMethod(region, "setBasePose", py::arg("pose") = pose); });
    });
  }

  // The steps in reverse order; nothing is left to undo afterwards.
  void run() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) bind::ignoringErrors(*step);
    made_.clear();
    steps_.clear();
  }

 private:
  std::vector<std::function<void()>> steps_;
  std::unordered_set<PyObject*> made_;  // held by the steps
};

// parent.method(keyword=child), the child listed in parent's `list`; undone with the load unless
// the load made the parent, which goes as a whole.
void adopt(py::object parent, const char* method, const char* keyword, const char* list, py::object child,
           Undo& undo) {
  if (!undo.madeHere(parent)) undo.adopting(parent, list, child);
  bind::callMethod(parent, method, py::arg(keyword) = child);
}

void addObstacle(py::object parent, py::object primitive, py::object pose, Undo& undo) {
  py::object obstacle = py::module_::import("halvorn.shape")
                            .attr("Obstacle")(py::arg("primitive") = primitive, py::arg("pose") = pose);
  adopt(parent, "addObstacle", "obstacle", "_obstacles", obstacle, undo);
}

void addShapeOrRegion(py::object self, const Row& row, Undo& undo) {
  py::object parent = bind::callMethod(self, "getItem", py::arg("name") = row.parent);
  py::object pose = rowPose(row);
  py::module_ shape = py::module_::import("halvorn.shape");
  const std::vector<double>& s = row.sizes;
  switch (row.type) {
    case RowType::kBox:
      bind::logInfo("Adding Box to Item");
      addObstacle(parent, shape.attr("Box")(py::arg("x") = s[0], py::arg("y") = s[1], py::arg("z") = s[2]), pose, undo);
      break;
    case RowType::kSphere:
      bind::logInfo("Adding Sphere to Item");
      addObstacle(parent, shape.attr("Sphere")(py::arg("radius") = s[0]), pose, undo);
      break;
    case RowType::kCylinder:
      bind::logInfo("Adding Cylinder to Item");
      addObstacle(parent, shape.attr("Cylinder")(py::arg("radius") = s[0], py::arg("height") = s[1]), pose, undo);
      break;
    case RowType::kCapsule:
      bind::logInfo("Adding Capsule to Item");
      addObstacle(parent, shape.attr("Capsule")(py::arg("radius") = s[0], py::arg("height") = s[1]), pose, undo);
      break;
    case RowType::kMesh: {
      bind::logInfo("Adding Mesh to Item");
      py::object mesh = shape.attr("Mesh")(py::arg("filename") = row.filename, py::arg("scale") = row.scale);
      py::object surface = shape.attr("Surface")(py::arg("mesh") = mesh, py::arg("pose") = pose,
                                                 py::arg("material") = meshMaterial(row));
      adopt(parent, "addSurface", "surface", "_surfaces", surface, undo);
      break;
    }
    case RowType::kTaskRegion: {
      bind::logInfo("Adding TaskRegion to Item");
      py::str name(std::string(py::str(row.parent)) + "/" + std::string(py::str(row.name)));
      py::object region = py::module_::import("halvorn.task")
                              .attr("TaskRegion")(py::arg("workspace") = self, py::arg("name") = name,
                                                  py::arg("pose") = pose);
      undo.made(region);
      if (!undo.madeHere(parent)) undo.joining(parent, name);
      bind::callMethod(parent, "addTaskRegion", py::arg("task_region") = region);
      break;
    }
    default:
      break;
  }
}

void loadTable(py::object self, py::object filename_given, py::object path_given) {
  const py::object filename = bind::fspath(filename_given);
  const py::object path = bind::fspath(path_given);
  py::object file = path.is_none() ? filename : py::module_::import("os").attr("path").attr("join")(path, filename);
  // Every cell as text, nothing read as a missing value: a name such as "007" or "NA" stays itself.
  py::object frame = py::module_::import("pandas").attr("read_csv")(
      file, py::arg("dtype") = py::module_::import("builtins").attr("str"), py::arg("keep_default_na") = false,
      py::arg("index_col") = false);
  const std::vector<Row> rows = readRows(Table(frame), path);
  bind::DeferVtkCollection defer;
  // A row that fails takes back everything the rows before it built.
  Undo undo;
  try {
    // Every custom item of the table exists before any row attaches to one.
    py::object custom_item = py::module_::import("halvorn.item").attr("CustomItem");
    for (const Row& row : rows) {
      if (row.type != RowType::kCustomItem) continue;
      py::object item = custom_item(py::arg("workspace") = self, py::arg("name") = row.name);
      undo.made(item);
      bind::callMethod(item, "setBasePose", py::arg("pose") = rowPose(row));
      bind::callMethod(item, "showObstacles", py::arg("show") = true);
    }
    for (const Row& row : rows)
      if (row.type != RowType::kCustomItem) addShapeOrRegion(self, row, undo);
  } catch (...) {
    undo.run();
    throw;
  }
}

}  // namespace

void defineTableLoader(WorkspaceClass& cls) {
  cls.def("loadHalvornTableCsv", shown::as<void(py::object, shown::Path, shown::Optional<shown::Path>)>(&loadTable),
          py::arg("filename"), py::arg("path") = ".",
          "Add the custom items of a workspace table (CSV, read with pandas) and then, row by row, their boxes, "
          "spheres, cylinders, capsules, mesh surfaces and task regions (named \"{Parent}/{Name}\"). filename and "
          "each Filename cell's last path part are taken in the folder path; with path None both are used as "
          "given.\n\n"
          "Columns, by name in any order; a column is needed only when a row reads it, others are ignored. Type "
          "(every row): CustomItem, Box, Sphere, Cylinder, Capsule, Mesh or TaskRegion, exact case; any other type "
          "adds nothing. Name (CustomItem, TaskRegion). Parent (every type but CustomItem): an item of the table "
          "or of the workspace. PosX, PosY, PosZ (every row, m): an item's world position, or a row's position on "
          "its parent. RotXX, RotXY, RotXZ, RotYX, RotYY, RotYZ, RotZX, RotZY, RotZZ (every row): the rotation "
          "matrix row by row. SizeX, SizeY, SizeZ (Box, m): edge lengths. Radius (Sphere, Cylinder, Capsule, m). "
          "Height (Cylinder, Capsule, m). Filename, Scale, Red, Green, Blue (Mesh): the mesh file, its scale factor "
          "and its colour (0 to 1). No cell has a default; task regions have no extent.\n\n"
          "Every cell is text: a missing column a row needs raises KeyError(column), an empty or "
          "non-finite cell it needs ValueError naming the row (1 is the first after the header), both before "
          "anything is added; a Parent the workspace lacks raises its NameError. A row that fails takes back "
          "everything the load added before it, so the workspace is as it was.");
}

}  // namespace halvorn::workspace
