// Document records: workspace, diagram, shapes, connectors, annotations and the asset map.
//
// Records are plain immutable structs shared through `std::shared_ptr<const T>`; an edit builds a
// new record and leaves every untouched one shared, so "changed" is a pointer comparison
// (`identical`). Typed fields hold what the code reads; `extra` keeps every other key of the
// record in its original order, so a file written by a newer version survives load and save.
#pragma once

#include "model/boxed.hpp"
#include "model/record_list.hpp"
#include "model/value.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumbra {

/// Set by validation on the records it produces. Any copy starts unset, so a record built or
/// edited by code since is validated again before it is written, while untouched records are
/// trusted. It never takes part in comparisons.
class ValidationMark {
public:
  ValidationMark() = default;
  ValidationMark(const ValidationMark&) noexcept {}
  ValidationMark& operator=(const ValidationMark&) noexcept {
    set_ = false;
    return *this;
  }
  bool operator==(const ValidationMark&) const { return true; }
  [[nodiscard]] bool isSet() const { return set_; }
  void set() { set_ = true; }

private:
  bool set_ = false;
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

enum class ShapeKind : std::uint8_t {
  Rect, Ellipse, Diamond, Polygon, Service, Group, Container, Note, Text, Image, Freehand, Icon, Table, Rack
};
enum class Layer : std::uint8_t { Blueprint, Notes };
/// Which layers the editor shows and edits: "both", "blueprint" or "notes".
enum class LayerMode : std::uint8_t { Both, Blueprint, Notes };
/// The colour theme that `var(--token)` references resolve in: "dark" (the default) or "light".
enum class Theme : std::uint8_t { Dark, Light };
enum class StrokeStyle : std::uint8_t { Solid, Dashed, Dotted };
enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class Routing : std::uint8_t { Straight, Curved, Orthogonal };
enum class Marker : std::uint8_t { None, Arrow, Triangle, Dot, Circle, Diamond, HollowTriangle, HollowDiamond, Slash };

/// `autoSize` of a text shape: true, false or "fit".
enum class AutoSize : std::uint8_t { Off, On, Fit };

struct StrokeGradient {
  std::string palette = "lumbra";     // "lumbra", "stratum", "podium" or "continuum"
  std::optional<std::string> speed;   // "static", "slow", "normal" or "fast"
  std::optional<bool> pulse;
  Fields extra;
  bool operator==(const StrokeGradient&) const = default;
};

struct Callout {  // unknown keys are not kept
  std::optional<std::string> side;  // "top", "bottom", "left", "right"
  std::optional<double> position;   // 0..1
  std::optional<double> tip;
  std::optional<double> length;
  std::optional<double> width;
  bool operator==(const Callout&) const = default;
};

struct TableCell {
  std::optional<std::string> text;
  std::optional<std::string> anchor;  // a label position
  std::optional<std::string> textColor;
  std::optional<std::string> fontFamily;
  std::optional<double> fontSize;
  std::optional<std::string> fill;
  Fields extra;
  bool operator==(const TableCell&) const = default;
};
/// `cells[row][col]`; an empty optional is an empty (null) cell.
using TableCells = std::vector<std::vector<std::optional<TableCell>>>;

struct IconAttribution {
  std::string source;  // "vendor" or "iconify"
  std::string iconId;
  std::string holder;
  std::string license;
  std::string sourceUrl;
  std::optional<std::string> guidelinesUrl;
  Fields extra;
  bool operator==(const IconAttribution&) const = default;
};

struct IconConstraints {
  bool lockColors = false;
  bool lockAspect = false;
  bool lockRotation = false;
  Fields extra;
  bool operator==(const IconConstraints&) const = default;
};

struct RackRecord {
  int units = 1;
  std::optional<std::string> numbering;  // "bottom-up" or "top-down"
  Fields extra;
  bool operator==(const RackRecord&) const = default;
};

struct RackUnit {
  int u = 1;
  std::optional<bool> hidden;
  std::optional<int> span;
  std::optional<std::string> device;     // a device type id
  std::optional<Fields> options;         // string -> number or string
  std::optional<std::string> labelSide;  // "right", "left" or "over"
  Fields extra;
  bool operator==(const RackUnit&) const = default;
};

struct RackModule {
  int slot = 1;
  std::optional<std::string> type;  // a module type id
  std::optional<bool> hidden;
  Fields extra;
  bool operator==(const RackModule&) const = default;
};

struct RackPort {
  std::string group;
  int n = 1;
  std::optional<std::string> kind;
  std::optional<std::string> side;  // "top" or "bottom"
  std::optional<bool> hidden;
  Fields extra;
  bool operator==(const RackPort&) const = default;
};

/// A notation symbol's record: its type id and the other known, validated keys in file order.
struct Notation {
  std::string type;
  Fields fields;  // only keys of the notation schema; unknown keys are removed
  bool operator==(const Notation&) const = default;
};

struct Shape {
  // common fields
  std::string id;
  ShapeKind kind = ShapeKind::Rect;
  double x = 0, y = 0, w = 0, h = 0;
  Layer layer = Layer::Blueprint;
  std::optional<std::string> parent;
  std::optional<double> z;
  std::optional<std::string> label, sublabel, body, icon;
  std::optional<std::string> stroke, fill;
  std::optional<double> strokeWidth;
  std::optional<StrokeStyle> strokeStyle;
  Boxed<StrokeGradient> strokeGradient;
  std::optional<double> cornerRadius, opacity, fillOpacity;
  std::optional<std::string> fontFamily;
  std::optional<double> fontSize;
  std::optional<std::string> textColor;
  std::optional<TextAlign> textAlign;
  std::optional<std::string> labelAnchor;
  std::optional<double> rotation;
  std::optional<bool> flipH, flipV, smartAnchor;
  std::optional<double> smartAnchorCount, seed, fidelity;
  std::optional<Fields> meta;
  // text
  std::optional<AutoSize> autoSize;
  std::optional<double> minH;
  // image
  std::optional<std::string> src, imageFilter;
  // freehand
  std::optional<std::vector<Point>> points;
  // polygon
  std::optional<double> sides;
  std::optional<bool> polygonStar;
  std::optional<std::string> polygonPreset;
  std::optional<std::vector<Point>> polygonVertices;
  Boxed<Callout> callout;
  // table
  std::optional<double> rows, cols;
  std::optional<TableCells> cells;
  std::optional<std::string> cellAnchor;
  std::optional<bool> headerRow, headerCol;
  std::optional<std::vector<double>> rowHeights, colWidths;
  // container
  std::optional<std::string> anchorId;
  // icon and image
  std::optional<std::string> iconSvg;
  Boxed<IconAttribution> iconAttribution;
  Boxed<IconConstraints> iconConstraints;
  std::optional<std::string> frame;
  std::optional<double> frameAspectRatio;
  std::optional<std::string> iconTint, iconRecolor;
  // racks
  Boxed<RackRecord> rack;
  Boxed<RackUnit> rackUnit;
  Boxed<RackModule> rackModule;
  Boxed<RackPort> rackPort;
  // notations
  Boxed<Notation> notation;
  /// Keys without a typed field (including `textDirection`, `imageTint`, `iconAnchor`), in order.
  Fields extra;
  ValidationMark validated;

  bool operator==(const Shape&) const = default;
};

/// A connector end: a shape reference or a free point.
struct ShapeEnd {
  std::string shape;
  /// "auto", "top", "right", "bottom", "left", or fractions of the shape's box.
  std::variant<std::string, Point> anchor = std::string("auto");
  bool operator==(const ShapeEnd&) const = default;
};
struct FreeEnd {
  Point at;
  std::optional<bool> dangling;
  bool operator==(const FreeEnd&) const = default;
};
struct Endpoint {
  std::variant<ShapeEnd, FreeEnd> end;
  Fields extra;
  [[nodiscard]] const ShapeEnd* shapeEnd() const { return std::get_if<ShapeEnd>(&end); }
  [[nodiscard]] const FreeEnd* freeEnd() const { return std::get_if<FreeEnd>(&end); }
  bool operator==(const Endpoint&) const = default;
};

struct Connector {
  std::string id;
  Endpoint from, to;
  std::optional<Layer> layer;
  Routing routing = Routing::Straight;
  std::optional<std::vector<Point>> waypoints;
  std::optional<std::string> waypointMode;  // only "segments"
  std::optional<Marker> fromMarker, toMarker;
  std::optional<double> fromMarkerSize, toMarkerSize;
  std::optional<std::string> label;
  std::optional<double> labelPosition;
  std::optional<std::string> fromLabel, toLabel, relationship;
  std::optional<StrokeStyle> style;
  std::optional<std::string> stroke;
  std::optional<double> strokeWidth, opacity, z;
  std::optional<std::string> parent;
  std::optional<Fields> meta;
  /// Other keys, including `animated`, `bidirectional` and `hop`.
  Fields extra;
  ValidationMark validated;

  bool operator==(const Connector&) const = default;
};

struct Annotation {
  std::string id;
  std::string kind;  // "comment" or "todo"
  std::optional<std::string> shape;
  std::string text;
  std::optional<Fields> meta;
  Fields extra;
  ValidationMark validated;
  bool operator==(const Annotation&) const = default;
};

struct Asset {
  std::string mime;
  std::string data;  // Base64
  bool operator==(const Asset&) const = default;
};
/// Keyed by the lower-case hexadecimal SHA-256 of the decoded bytes.
using AssetMap = std::map<std::string, Asset>;

struct Defaults {
  std::optional<double> fidelity;
  std::optional<double> cornerRadius;
  Fields extra;
  bool operator==(const Defaults&) const = default;
};

struct Meta {
  std::optional<std::string> title;
  std::optional<Defaults> defaults;
  Fields extra;
  bool operator==(const Meta&) const = default;
};

using ShapePtr = std::shared_ptr<const Shape>;
using ConnectorPtr = std::shared_ptr<const Connector>;
using AnnotationPtr = std::shared_ptr<const Annotation>;

/// What a diagram's record lists keep known per chunk (see ChunkFacts): the highest own z and
/// which kinds of nesting occur, which the editing steps ask after every edit.
template <>
struct ChunkFacts<Shape> {
  double topZ = -std::numeric_limits<double>::infinity(); // of `z` (absent counts as 0)
  bool parents = false, groups = false, containers = false;
  void add(const Shape& s) {
    topZ = std::max(topZ, s.z.value_or(0));
    parents = parents || s.parent.has_value();
    groups = groups || s.kind == ShapeKind::Group;
    containers = containers || s.kind == ShapeKind::Container;
  }
  void merge(const ChunkFacts& o) {
    topZ = std::max(topZ, o.topZ);
    parents = parents || o.parents;
    groups = groups || o.groups;
    containers = containers || o.containers;
  }
};
template <>
struct ChunkFacts<Connector> {
  double topZ = -std::numeric_limits<double>::infinity();
  bool parents = false;
  void add(const Connector& c) {
    topZ = std::max(topZ, c.z.value_or(0));
    parents = parents || c.parent.has_value();
  }
  void merge(const ChunkFacts& o) {
    topZ = std::max(topZ, o.topZ);
    parents = parents || o.parents;
  }
};

/// Records of a diagram. Copying a diagram shares its records in chunks, so an edit of one shape
/// in a large diagram costs a few hundred pointer copies rather than one per shape.
using ShapeList = RecordList<Shape>;
using ConnectorList = RecordList<Connector>;
using AnnotationList = RecordList<Annotation>;
/// What functions over records take: a ShapeList, a vector or a span of shapes alike.
using ShapeView = RecordView<Shape>;
using ConnectorView = RecordView<Connector>;

struct Diagram {
  Meta meta;
  ShapeList shapes;
  ConnectorList connectors;
  AnnotationList annotations;
  std::optional<std::shared_ptr<const AssetMap>> assets;
  Fields extra;
};
using DiagramPtr = std::shared_ptr<const Diagram>;

struct Tab {
  std::string id;
  DiagramPtr diagram;
};

struct Workspace {
  std::string activeTabId;
  std::vector<Tab> tabs;
};

/// Pointer identity: the change test of the whole program. Kept apart from `==` on purpose.
template <class T>
[[nodiscard]] bool identical(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  return a == b;
}

/// Deep equality of two diagrams (records compared by value).
[[nodiscard]] bool sameContent(const Diagram& a, const Diagram& b);
[[nodiscard]] bool sameContent(const Workspace& a, const Workspace& b);

// Enumeration names as they appear in files.
[[nodiscard]] std::string_view toString(ShapeKind k);
[[nodiscard]] std::string_view toString(Layer l);
[[nodiscard]] std::string_view toString(StrokeStyle s);
[[nodiscard]] std::string_view toString(TextAlign a);
[[nodiscard]] std::string_view toString(Routing r);
[[nodiscard]] std::string_view toString(Marker m);
[[nodiscard]] std::string_view toString(LayerMode m);
[[nodiscard]] std::string_view toString(Theme t);
[[nodiscard]] std::optional<ShapeKind> parseShapeKind(std::string_view s);
[[nodiscard]] std::optional<Layer> parseLayer(std::string_view s);
[[nodiscard]] std::optional<StrokeStyle> parseStrokeStyle(std::string_view s);
[[nodiscard]] std::optional<TextAlign> parseTextAlign(std::string_view s);
[[nodiscard]] std::optional<Routing> parseRouting(std::string_view s);
[[nodiscard]] std::optional<Marker> parseMarker(std::string_view s);
[[nodiscard]] std::optional<LayerMode> parseLayerMode(std::string_view s);
[[nodiscard]] std::optional<Theme> parseTheme(std::string_view s);

/// Whether a layer mode shows (and lets the user edit) a layer: "both" shows every layer, the
/// others only their own.
[[nodiscard]] constexpr bool layerVisible(Layer layer, LayerMode mode) {
  return mode == LayerMode::Both || (mode == LayerMode::Blueprint) == (layer == Layer::Blueprint);
}

/// The 18 label positions, 17 polygon presets, 104 notation types, 40 device types and 13 module types.
[[nodiscard]] bool isLabelPosition(std::string_view s);
[[nodiscard]] bool isPolygonPreset(std::string_view s);
[[nodiscard]] bool isNotationType(std::string_view s);
[[nodiscard]] bool isDeviceType(std::string_view s);
[[nodiscard]] bool isModuleType(std::string_view s);

/// The default empty diagram: version "1.0", title "untitled", defaults {fidelity 1}, nothing else.
[[nodiscard]] DiagramPtr emptyDiagram();

/// A fresh id: the prefix, a hyphen and 8 lower-case hexadecimal characters from a random UUID.
[[nodiscard]] std::string newId(std::string_view prefix);

/// A connector's markers with their defaults ("none" at the start, "arrow" at the end).
[[nodiscard]] inline Marker fromMarkerOf(const Connector& c) { return c.fromMarker.value_or(Marker::None); }
[[nodiscard]] inline Marker toMarkerOf(const Connector& c) { return c.toMarker.value_or(Marker::Arrow); }

/// A value of `extra` by key, or nullptr.
[[nodiscard]] inline const Value* extraField(const Fields& extra, std::string_view key) {
  return findField(extra, key);
}

} // namespace lumbra
