// Patches merged into records through the same field rules that read them.
#include "model/file_io.hpp"
#include "model/lumbra_file.hpp"
#include "model/validation.hpp"
#include "model/yaml.hpp"

#include <gtest/gtest.h>

namespace lumbra {
namespace {

// Wraps the text in a YAML list and takes the first parsed shape, so test shapes are built by the
// same rules a file uses.
ShapePtr shapeFrom(std::string_view yaml) { return parseShapes(readYaml("[" + std::string(yaml) + "]"))[0]; }

// Joins every issue of a ValidationError as "path: message", separated by semicolons in the order
// issues() gives them. It returns "(no issue)" when nothing throws, and any other exception passes
// through.
std::string issuesText(const std::function<void()>& f) {
  try {
    f();
  } catch (const ValidationError& e) {
    std::string out;
    for (const auto& issue : e.issues())
      out += (out.empty() ? "" : "; ") + formatPath(issue.path) + ": " + issue.message;
    return out;
  }
  return "(no issue)";
}

// The base rectangle. Its note key is not a known field, so the cases below can add, replace and
// remove an unknown key.
const char* const kRect =
    "{id: r, kind: rect, x: 1, y: 2, w: 30, h: 40, layer: blueprint, label: A, note: kept}";

TEST(PatchShape, MergesByTheReadingRules) {
  struct Case {
    const char* name;
    const char* patch;    // a YAML map
    const char* expected; // the shape after the patch, or "same" for the very same pointer
  };
  // "same" means patchShape returned the base pointer itself. That happens for a patch that
  // changes nothing, or one whose only sub-records are dropped as invalid.
  const std::vector<Case> cases = {
      {"a field", "{label: B, x: 5}",
       "{id: r, kind: rect, x: 5, y: 2, w: 30, h: 40, layer: blueprint, label: B, note: kept}"},
      {"nothing new", "{label: A, x: 1, note: kept}", "same"},
      {"null removes an optional field", "{label: null}",
       "{id: r, kind: rect, x: 1, y: 2, w: 30, h: 40, layer: blueprint, note: kept}"},
      {"an unknown key joins the others", "{hue: 3}",
       "{id: r, kind: rect, x: 1, y: 2, w: 30, h: 40, layer: blueprint, label: A, note: kept, hue: 3}"},
      {"an unknown key is replaced", "{note: new}",
       "{id: r, kind: rect, x: 1, y: 2, w: 30, h: 40, layer: blueprint, label: A, note: new}"},
      {"null removes an unknown key", "{note: null}",
       "{id: r, kind: rect, x: 1, y: 2, w: 30, h: 40, layer: blueprint, label: A}"},
      {"a sub-record dropped when invalid, as in files", "{strokeGradient: 5, callout: {position: 7}}",
       "same"},
      {"a sub-record", "{strokeGradient: {palette: podium}}",
       "{id: r, kind: rect, x: 1, y: 2, w: 30, h: 40, layer: blueprint, label: A, note: kept, "
       "strokeGradient: {palette: podium}}"},
      {"icon markup is cleaned", "{iconSvg: \"<svg><script>x</script></svg>\"}",
       "{id: r, kind: rect, x: 1, y: 2, w: 30, h: 40, layer: blueprint, label: A, note: kept, iconSvg: "
       "\"<svg></svg>\"}"},
  };
  // One base serves every case, which works only because patchShape leaves the shape it is given
  // unchanged and returns a new one for any change.
  const ShapePtr base = shapeFrom(kRect);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShapePtr patched = patchShape(base, readYaml(c.patch).asMap());
    if (std::string_view(c.expected) == "same") {
      EXPECT_EQ(patched, base);
      continue;
    }
    EXPECT_NE(patched, base);
    // Compared by value against the expected text read fresh, so unknown keys count as much as
    // known fields.
    EXPECT_EQ(*patched, *shapeFrom(c.expected));
    // Every field was checked (the base's when it was read, the patch's now): no second check on save.
    EXPECT_TRUE(patched->validated.isSet());
  }
}

// Rare sub-records are kept apart from the shape and shared by its copies: equal ones still count
// as no change, and a new one never reaches the shape it was copied from.
TEST(PatchShape, SubRecordsCompareByValueAndAreNeverSharedChanges) {
  // The base carries three optional sub-records, so that one can be changed, one removed and one
  // left alone.
  const ShapePtr base = shapeFrom(
      "{id: i, kind: icon, x: 0, y: 0, w: 10, h: 10, layer: blueprint, strokeGradient: {palette: podium}, "
      "iconAttribution: {source: vendor, iconId: a, holder: b, license: c, sourceUrl: \"https://x\"}, "
      "rackUnit: {u: 3}}");
  // A patch repeating sub-records equal in value returns the base pointer: equal counts as no
  // change.
  EXPECT_EQ(patchShape(base, readYaml("{strokeGradient: {palette: podium}, rackUnit: {u: 3}}").asMap()),
            base);

  const ShapePtr changed =
      patchShape(base, readYaml("{strokeGradient: {palette: stratum}, rackUnit: null}").asMap());
  ASSERT_NE(changed, base);
  EXPECT_EQ(changed->strokeGradient->palette, "stratum");
  EXPECT_FALSE(changed->rackUnit);
  // The base keeps its own palette and rack unit after the copy changed both.
  EXPECT_EQ(base->strokeGradient->palette, "podium");
  ASSERT_TRUE(base->rackUnit);
  EXPECT_EQ(base->rackUnit->u, 3);
  // The sub-record the patch did not touch is the same in copy and base.
  EXPECT_EQ(changed->iconAttribution, base->iconAttribution);
  EXPECT_NE(*changed, *base);
}

TEST(PatchShape, RefusesValuesThatBreakTheRules) {
  const ShapePtr base = shapeFrom(kRect);
  // A patch reports every issue, not only the first. A null on a required field says required, two
  // bad keys give two issues in one message, and a sub-record missing four required fields lists
  // all four.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"{x: big}", "x: expected a finite number (got \"big\")"},
      {"{x: null}", "x: required"},
      {"{kind: blob, layer: top}",
       "kind: expected one of \"rect\", \"ellipse\", \"diamond\", \"polygon\", \"service\", \"group\", "
       "\"container\", \"note\", \"text\", \"image\", \"freehand\", \"icon\", \"table\", \"rack\" (got "
       "\"blob\"); "
       "layer: expected \"blueprint\" or \"notes\" (got \"top\")"},
      {"{rowHeights: [1, a]}", "rowHeights.1: expected a finite number (got \"a\")"},
      {"{iconAttribution: {source: vendor}}", "iconAttribution.iconId: required; iconAttribution.holder: "
                                              "required; iconAttribution.license: required; "
                                              "iconAttribution.sourceUrl: required"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(issuesText([&] { (void)patchShape(base, readYaml(c.first).asMap()); }), c.second) << c.first;
}

TEST(PatchConnector, EndsRoutingAndOtherKeys) {
  // The base connector's from end is on a shape and carries the unknown key tag, its to end is a
  // free point, and its routing and hop are not defaults.
  const ConnectorPtr base =
      parseFragment(readYaml("connectors: [{id: c, from: {shape: a, anchor: top, tag: 1}, "
                             "to: {x: 1, y: 2}, routing: curved, hop: true}]"))
          .connectors[0];
  // The from end switches from a shape to a free point at (5, 6).
  const ConnectorPtr freed = patchConnector(base, readYaml("{from: {x: 5, y: 6, dangling: true}}").asMap());
  ASSERT_TRUE(freed->from.freeEnd());
  EXPECT_EQ(freed->from.freeEnd()->at, (Point{5, 6}));
  EXPECT_TRUE(freed->from.extra.empty()); // the whole end is replaced, its other keys too
  // A null routing falls back to straight rather than being refused.
  EXPECT_EQ(patchConnector(base, readYaml("{routing: null}").asMap())->routing, Routing::Straight);
  // Repeating the current routing and hop returns the base.
  EXPECT_EQ(patchConnector(base, readYaml("{routing: curved, hop: true}").asMap()), base);
  // Both issues are reported together: to is required, and toMarker must be one of the listed
  // names.
  EXPECT_EQ(issuesText([&] { (void)patchConnector(base, readYaml("{to: null, toMarker: big}").asMap()); }),
            "to: required; toMarker: expected one of \"none\", \"arrow\", \"triangle\", \"dot\", \"circle\", "
            "\"diamond\", \"hollow-triangle\", \"hollow-diamond\", \"slash\" (got \"big\")");
}

// A file using every field of every record kind (and keys the program does not know) reads and
// writes back to the same text, and every field survives.
TEST(FieldTables, EveryFieldReadsAndWritesBack) {
  const std::string text = readWholeFile(std::string(LUMBRA_FIXTURES) + "/lumbra/every_field.lumbra");
  // The check starts from the first write, whose text then must survive a read and write
  // unchanged.
  const std::string once = serializeWorkspace(readWorkspaceText(text));
  EXPECT_EQ(serializeWorkspace(readWorkspaceText(once)), once);
  // Each key is looked for in the written text, so a field that is read but not written fails here
  // by name; autoSize: fit and other: z also pin a value.
  for (const char* key : {"sublabel:",
                          "strokeGradient:",
                          "fillOpacity:",
                          "textAlign:",
                          "labelAnchor:",
                          "smartAnchorCount:",
                          "fidelity:",
                          "autoSize: fit",
                          "minH:",
                          "imageFilter:",
                          "points:",
                          "sides:",
                          "polygonStar:",
                          "polygonPreset:",
                          "polygonVertices:",
                          "callout:",
                          "cells:",
                          "cellAnchor:",
                          "headerRow:",
                          "headerCol:",
                          "rowHeights:",
                          "colWidths:",
                          "anchorId:",
                          "iconSvg:",
                          "iconAttribution:",
                          "iconConstraints:",
                          "frame:",
                          "frameAspectRatio:",
                          "iconTint:",
                          "iconRecolor:",
                          "rack:",
                          "rackUnit:",
                          "rackModule:",
                          "rackPort:",
                          "notation:",
                          "waypointMode:",
                          "fromMarkerSize:",
                          "labelPosition:",
                          "relationship:",
                          "dangling:",
                          "zeta:",
                          "textDirection:",
                          "unknownTop:",
                          "other: z"})
    EXPECT_NE(once.find(key), std::string::npos) << key;
}

} // namespace
} // namespace lumbra
