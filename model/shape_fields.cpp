// The shape record's fields: one table, in the order shapes are written, that reading, writing
// and patching all walk.
#include "model/record_fields_p.hpp"
#include "model/shape_parts_p.hpp"
#include "model/svg_sanitizer.hpp"

namespace lumbra::detail {

namespace {

// Accepted spellings for imageFilter and frame, checked by choiceField, and for iconRecolor, which
// drops any other value without a message.
constexpr std::array<std::string_view, 5> imageFilters = {"none", "grayscale", "sepia", "invert", "blur"};
constexpr std::array<std::string_view, 2> frames = {"circle", "square"};
constexpr std::array<std::string_view, 2> recolors = {"solid", "shade"};

// Messages handed to the enum fields, shown when a value is not one of the listed names.
constexpr std::string_view shapeKindsExpected =
    "expected one of \"rect\", \"ellipse\", \"diamond\", \"polygon\", \"service\", \"group\", \"container\", "
    "\"note\", \"text\", \"image\", \"freehand\", \"icon\", \"table\", \"rack\"";
constexpr std::string_view layersExpected = "expected \"blueprint\" or \"notes\"";
constexpr std::string_view strokeStylesExpected = "expected \"solid\", \"dashed\" or \"dotted\"";

using S = Shape;
using Spec = FieldSpec<Shape>;

/// A sub-record that is dropped by itself when invalid, written by its `toValue`.
template <auto M, auto Read> constexpr Spec lenientRecordField(std::string_view key) {
  // Read gets no checker, so problems stay silent, and its result is assigned as is: an invalid
  // value leaves the member empty, replacing whatever it held. Writing skips an empty member.
  return {key, [](Checker&, const Value& v, S& s, const Spec&) { s.*M = Read(v); },
          [](Fields& f, const S& s, const Spec& spec) {
            if (s.*M) put(f, spec.key, toValue(*(s.*M)));
          },
          &clearMember<M>};
}

/// A sub-record whose problems are reported, written by its `toValue`.
template <auto M, auto Read> constexpr Spec checkedRecordField(std::string_view key) {
  // The readers used here (readCells, readAttribution, readConstraints) report through the
  // caller's checker and leave their output untouched on failure.
  return {key,
          [](Checker& c, const Value& v, S& s, const Spec&) {
            // Members that offer optional() are boxed; Read needs a plain std::optional, so it
            // fills a local one first and the result is stored back into the box.
            if constexpr (requires { (s.*M).optional(); }) {
              // A boxed sub-record is read as a plain optional, then boxed whole.
              auto read = (s.*M).optional();
              Read(c, v, read);
              s.*M = std::move(read);
            } else {
              Read(c, v, s.*M);
            }
          },
          [](Fields& f, const S& s, const Spec& spec) {
            if (s.*M) put(f, spec.key, toValue(*(s.*M)));
          },
          &clearMember<M>};
}

// Seven entries use the required helpers: id, kind, x, y, w, h and layer; x and y go through
// readPosition, w and h through readSize. The declared size 65 has to be raised along with each
// new entry.
constexpr std::array<Spec, 65> kShapeFields = {
    requiredTextField<&S::id>("id"),
    requiredEnumField<&S::kind, parseShapeKind>("kind", shapeKindsExpected),
    textField<&S::label>("label"),
    textField<&S::sublabel>("sublabel"),
    textField<&S::icon>("icon"),
    textField<&S::body>("body"),
    requiredNumberField<&S::x, &readPosition>("x"),
    requiredNumberField<&S::y, &readPosition>("y"),
    requiredNumberField<&S::w, &readSize>("w"),
    requiredNumberField<&S::h, &readSize>("h"),
    requiredEnumField<&S::layer, parseLayer>("layer", layersExpected),
    textField<&S::parent>("parent"),
    numberField<&S::z>("z"),
    textField<&S::stroke>("stroke"),
    textField<&S::fill>("fill"),
    sizeField<&S::strokeWidth>("strokeWidth"),
    enumField<&S::strokeStyle, parseStrokeStyle>("strokeStyle", strokeStylesExpected),
    lenientRecordField<&S::strokeGradient, readStrokeGradient>("strokeGradient"),
    sizeField<&S::cornerRadius>("cornerRadius"),
    numberField<&S::opacity>("opacity"),
    numberField<&S::fillOpacity>("fillOpacity"),
    textField<&S::fontFamily>("fontFamily"),
    sizeField<&S::fontSize>("fontSize"),
    textField<&S::textColor>("textColor"),
    enumField<&S::textAlign, parseTextAlign>("textAlign", "expected \"left\", \"center\" or \"right\""),
    labelPositionField<&S::labelAnchor>("labelAnchor"),
    numberField<&S::rotation>("rotation"),
    flagField<&S::flipH>("flipH"),
    flagField<&S::flipV>("flipV"),
    flagField<&S::smartAnchor>("smartAnchor"),
    numberField<&S::smartAnchorCount>("smartAnchorCount"),
    numberField<&S::seed>("seed"),
    numberField<&S::fidelity>("fidelity"),
    mapField<&S::meta>("meta"),
    Spec{"autoSize",
         [](Checker& c, const Value& v, S& s, const Spec&) {
           // true maps to On and false to Off; only the exact string "fit" gives Fit, so "Fit" or
           // 1 fail with a message. Null is skipped without change.
           if (v.isBool())
             s.autoSize = v.asBool() ? AutoSize::On : AutoSize::Off;
           else if (v.isString() && v.asString() == "fit")
             s.autoSize = AutoSize::Fit;
           else if (!v.isNull())
             c.fail("expected true, false or \"fit\"" + got(v));
         },
         [](Fields& f, const S& s, const Spec& spec) {
           // Written back in the form it was read: Fit as "fit", On and Off as true and false.
           if (s.autoSize)
             put(f, spec.key,
                 *s.autoSize == AutoSize::Fit ? Value("fit") : Value(*s.autoSize == AutoSize::On));
         },
         &clearMember<&S::autoSize>},
    sizeField<&S::minH>("minH"),
    textField<&S::src>("src"),
    choiceField<&S::imageFilter>("imageFilter", imageFilters),
    pointsField<&S::points>("points"),
    numberField<&S::sides>("sides"),
    flagField<&S::polygonStar>("polygonStar"),
    Spec{"polygonPreset",
         [](Checker& c, const Value& v, S& s, const Spec&) {
           // Names outside isPolygonPreset are reported, while null is skipped and leaves any
           // earlier preset in place.
           if (v.isString() && isPolygonPreset(v.asString()))
             s.polygonPreset = v.asString();
           else if (!v.isNull())
             c.fail("unknown polygon preset" + got(v));
         },
         &writeOptional<&S::polygonPreset>, &clearMember<&S::polygonPreset>},
    Spec{"polygonVertices",
         [](Checker&, const Value& v, S& s, const Spec&) { s.polygonVertices = readVertices(v); },
         [](Fields& f, const S& s, const Spec& spec) {
           // readVertices returns empty for any bad input, so an invalid list clears the member
           // silently; pointsValue writes the kept points.
           if (s.polygonVertices) put(f, spec.key, pointsValue(*s.polygonVertices));
         },
         &clearMember<&S::polygonVertices>},
    lenientRecordField<&S::callout, readCallout>("callout"),
    numberField<&S::rows>("rows"),
    numberField<&S::cols>("cols"),
    checkedRecordField<&S::cells, readCells>("cells"),
    labelPositionField<&S::cellAnchor>("cellAnchor"),
    flagField<&S::headerRow>("headerRow"),
    flagField<&S::headerCol>("headerCol"),
    numberListField<&S::rowHeights>("rowHeights"),
    numberListField<&S::colWidths>("colWidths"),
    textField<&S::anchorId>("anchorId"),
    Spec{"iconSvg",
         [](Checker& c, const Value& v, S& s, const Spec&) {
           // Icon markup is cleaned on the way in: what is kept can be drawn anywhere.
           if (readString(c, v, s.iconSvg) && s.iconSvg) s.iconSvg = sanitizeSvg(*s.iconSvg);
         },
         &writeOptional<&S::iconSvg>, &clearMember<&S::iconSvg>},
    checkedRecordField<&S::iconAttribution, readAttribution>("iconAttribution"),
    checkedRecordField<&S::iconConstraints, readConstraints>("iconConstraints"),
    choiceField<&S::frame>("frame", frames),
    Spec{"frameAspectRatio",
         [](Checker&, const Value& v, S& s, const Spec&) {
           // Only finite numbers above zero are taken: 1.5 is stored, while 0, -2, text or null
           // are ignored with no message and the member keeps its value.
           if (finiteNumber(v) && v.asNumber() > 0) s.frameAspectRatio = v.asNumber();
         },
         &writeOptional<&S::frameAspectRatio>, &clearMember<&S::frameAspectRatio>},
    textField<&S::iconTint>("iconTint"),
    Spec{"iconRecolor",
         [](Checker&, const Value& v, S& s, const Spec&) {
           // Only "solid" or "shade" is stored; anything else, null included, is ignored without a
           // message.
           if (v.isString() && among(recolors, v.asString())) s.iconRecolor = v.asString();
         },
         &writeOptional<&S::iconRecolor>, &clearMember<&S::iconRecolor>},
    lenientRecordField<&S::rack, readRack>("rack"),
    lenientRecordField<&S::rackUnit, readRackUnit>("rackUnit"),
    lenientRecordField<&S::rackModule, readRackModule>("rackModule"),
    lenientRecordField<&S::rackPort, readRackPort>("rackPort"),
    lenientRecordField<&S::notation, readNotation>("notation"),
};

} // namespace

const FieldTable<Shape>& shapeFields() {
  // Built from the entries once, on the first call, by the function-local static; later calls
  // share it.
  static const FieldTable<Shape> table(kShapeFields);
  return table;
}

// All per-key checks come from the shape table; the message describes what a rejected value should
// have been.
ShapePtr readShape(Checker& c, const Value& v) {
  return readRecord(c, v, shapeFields(), "expected a shape record");
}

} // namespace lumbra::detail
