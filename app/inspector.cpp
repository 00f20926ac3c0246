/*
 * Builds the inspector's JSON model from the selection. The selected shapes and connectors are
 * gathered and groups are widened to their closure. Each item's style values go into a FieldSet,
 * where per-kind predicates decide which fields a shape adds, so a field appears only when some
 * item draws it. Sections are kept only when one of their fields exists, and the fixed option
 * lists are attached.
 */
#include "app/inspector.hpp"

#include "geometry/primitives.hpp"
#include "geometry/text_placement.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace lumbra {

using nlohmann::json;

namespace {

// One field over the items it applies to: their common value, or mixed.
struct Field {
  json value;
  bool seen = false;
  bool mixed = false;
  // The first value is kept, and any later difference makes the field mixed for good. Values 2, 2
  // give value 2, while 2, 2, 3 give mixed. A null compared with a set value also counts as a
  // difference.
  void add(const json& v) {
    if (!seen) {
      value = v;
      seen = true;
    } else if (!mixed && value != v) {
      mixed = true;
    }
  }
};

// A std::map keeps toJson in name order. A name exists only once some item has added it, which
// has() and the section test rely on.
class FieldSet {
public:
  void add(std::string_view name, const json& v) { fields_[std::string(name)].add(v); }
  [[nodiscard]] bool has(std::string_view name) const { return fields_.contains(std::string(name)); }
  [[nodiscard]] json toJson() const {
    json out = json::object();
    for (const auto& [name, f] : fields_)
      out[name] = f.mixed ? json{{"mixed", true}} : json{{"value", f.value}};
    return out;
  }

private:
  std::map<std::string, Field> fields_;
};

// An empty optional becomes JSON null, meaning the item has no value of its own.
template <class T> json opt(const std::optional<T>& v) { return v ? json(*v) : json(); }

json optName(const auto& v) { return v ? json(std::string(toString(*v))) : json(); }

// What a kind draws, so that the panel offers only fields that show.
bool drawsFill(const Shape& s) {
  switch (s.kind) {
  case ShapeKind::Rect:
  case ShapeKind::Ellipse:
  case ShapeKind::Diamond:
  case ShapeKind::Polygon:
  case ShapeKind::Service:
  case ShapeKind::Container:
  case ShapeKind::Text:
  case ShapeKind::Table:
  case ShapeKind::Rack: return true;
  case ShapeKind::Icon:
  case ShapeKind::Image: return s.frame.has_value(); // the frame's fill
  default: return false;
  }
}

bool drawsStroke(const Shape& s) {
  if (s.kind == ShapeKind::Group || s.kind == ShapeKind::Note) return false;
  if (s.kind == ShapeKind::Image) return s.frame.has_value();
  return true; // an unframed icon is drawn in its stroke colour
}

// Icons and images drop out even when framed, so they offer stroke colour but no width or dash.
bool drawsOutline(const Shape& s) { // stroke width and dash
  return drawsStroke(s) && s.kind != ShapeKind::Icon && s.kind != ShapeKind::Image;
}

bool hasCorners(const Shape& s) {
  return s.kind == ShapeKind::Rect || s.kind == ShapeKind::Service || s.kind == ShapeKind::Container;
}

bool drawsText(const Shape& s) {
  return s.kind != ShapeKind::Group && s.kind != ShapeKind::Freehand && s.kind != ShapeKind::Rack;
}

bool drawsLabel(const Shape& s) { return !bodyOnlyKind(s.kind) && s.kind != ShapeKind::Table; }

void addShape(FieldSet& f, const Shape& s, bool single) {
  if (s.kind == ShapeKind::Group) return; // a group draws nothing of its own; its members count
  // Label and body are per-item text and are offered only for a single selection.
  if (single) {
    if (drawsLabel(s)) f.add("label", opt(s.label));
    if (hasBodyBox(s.kind)) f.add("body", opt(s.body));
  }
  if (drawsFill(s)) f.add("fill", opt(s.fill));
  if (drawsStroke(s)) f.add("stroke", opt(s.stroke));
  if (drawsOutline(s)) {
    f.add("strokeWidth", opt(s.strokeWidth));
    f.add("strokeStyle", optName(s.strokeStyle));
  }
  f.add("opacity", opt(s.opacity));
  if (hasCorners(s)) f.add("cornerRadius", opt(s.cornerRadius));
  if (drawsText(s)) {
    f.add("fontFamily", opt(s.fontFamily));
    f.add("fontSize", fontSizeOf(s));
    f.add("textColor", opt(s.textColor));
    f.add("textAlign", optName(s.textAlign));
  }
  f.add("layer", std::string(toString(s.layer)));
}

// Absent or non-boolean extra fields give null, the same as an unset flag.
json extraFlag(const Connector& c, std::string_view key) {
  const Value* v = extraField(c.extra, key);
  return v && v->isBool() ? json(v->asBool()) : json();
}

void addConnector(FieldSet& f, const Connector& c, bool single) {
  if (single) f.add("label", opt(c.label));
  f.add("stroke", opt(c.stroke));
  f.add("strokeWidth", opt(c.strokeWidth));
  f.add("strokeStyle", optName(c.style));
  f.add("opacity", opt(c.opacity));
  f.add("routing", std::string(toString(c.routing)));
  f.add("fromMarker", std::string(toString(fromMarkerOf(c))));
  f.add("toMarker", std::string(toString(toMarkerOf(c))));
  f.add("fromMarkerSize", opt(c.fromMarkerSize));
  f.add("toMarkerSize", opt(c.toMarkerSize));
  f.add("animated", extraFlag(c, "animated"));
  f.add("bidirectional", extraFlag(c, "bidirectional"));
  f.add("hop", extraFlag(c, "hop"));
  // A connector without its own layer counts as blueprint, so it compares equal to shapes on that
  // layer.
  f.add("layer", std::string(toString(c.layer.value_or(Layer::Blueprint))));
}

json options() {
  json markers = json::array();
  // Relies on the Marker values from None to Slash being contiguous integers; only markers in that
  // range are offered.
  for (int m = static_cast<int>(Marker::None); m <= static_cast<int>(Marker::Slash); ++m)
    markers.push_back(toString(static_cast<Marker>(m)));
  return {{"strokeStyle", {"solid", "dashed", "dotted"}},
          {"textAlign", {"left", "center", "right"}},
          {"fontFamily", {"var(--font-body)", "var(--font-sketch)", "var(--font-mono)"}},
          {"routing", {"straight", "curved", "orthogonal"}},
          {"fromMarker", markers},
          {"toMarker", markers},
          {"layer", {"blueprint", "notes"}}};
}

} // namespace

json inspectorModel(const EditorState& state) {
  const auto& selected = *state.selectedIds;
  // Null when nothing is selected or no diagram is loaded; stale ids are filtered next, and the
  // result is null again when none match.
  if (selected.empty() || !state.diagram) return nullptr;
  const Diagram& d = *state.diagram;
  const IdSet chosen(selected.begin(), selected.end());

  std::vector<const Shape*> shapes;
  std::vector<const Connector*> connectors;
  // Items are collected in diagram order, not selection order, so front() is the first selected
  // item in the diagram.
  for (const auto& s : d.shapes)
    if (chosen.contains(s->id)) shapes.push_back(s.get());
  for (const auto& c : d.connectors)
    if (chosen.contains(c->id)) connectors.push_back(c.get());
  const std::size_t count = shapes.size() + connectors.size();
  if (count == 0) return nullptr;
  // A lone selected group does not count as single, so no label or body is offered and target
  // stays null. The connector test short-circuits before shapes.front() is read.
  const bool single = count == 1 && (connectors.size() == 1 || shapes.front()->kind != ShapeKind::Group);

  // The style edit reaches a group's members; so does what the panel shows.
  std::vector<const Shape*> targets = shapes;
  if (std::any_of(shapes.begin(), shapes.end(), [](const Shape* s) { return s->kind == ShapeKind::Group; })) {
    // Targets are rebuilt from every diagram shape in the closure of the chosen set; group shapes
    // among them still add nothing in addShape.
    const IdSet closure = groupClosure(chosen, d.shapes);
    targets.clear();
    for (const auto& s : d.shapes)
      if (closure.contains(s->id)) targets.push_back(s.get());
  }

  FieldSet fields;
  for (const Shape* s : targets) addShape(fields, *s, single);
  for (const Connector* c : connectors) addConnector(fields, *c, single);

  json target;
  if (single) {
    if (!shapes.empty())
      target = {{"id", shapes.front()->id}, {"type", "shape"}, {"kind", toString(shapes.front()->kind)}};
    else
      target = {{"id", connectors.front()->id}, {"type", "connector"}, {"kind", "connector"}};
  }

  const auto& collapsed = *state.prefs.collapsedInspectorSections;
  // A section shows when any of its fields exists, and "connector" needs a selected connector. Any
  // other name, here arrange, always shows.
  const auto present = [&](std::string_view name) {
    if (name == "text") return fields.has("label") || fields.has("body");
    if (name == "style")
      return fields.has("fill") || fields.has("stroke") || fields.has("opacity") ||
             fields.has("cornerRadius");
    if (name == "text-style") return fields.has("fontSize");
    if (name == "connector") return !connectors.empty();
    return true; // arrange
  };
  json sections = json::array();
  // Order comes from kInspectorSections; the collapsed flag is a name lookup in the preference
  // list.
  for (std::string_view name : kInspectorSections)
    if (present(name))
      sections.push_back(
          {{"name", name},
           {"collapsed", std::find(collapsed.begin(), collapsed.end(), name) != collapsed.end()}});

  return {{"count", count},      {"shapes", shapes.size()},         {"connectors", connectors.size()},
          {"target", target},    {"sections", std::move(sections)}, {"fields", fields.toJson()},
          {"options", options()}};
}

} // namespace lumbra
