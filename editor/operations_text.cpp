// Table rows, columns and cells; find and replace.
#include "editor/operations_p.hpp"
#include "editor/patch.hpp"
#include "geometry/outlines.hpp"
#include "model/ascii_text.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lumbra::detail {

namespace {

// Only the first shape with the id counts. If it is not a table, the result is empty.
std::optional<std::size_t> tableIndex(const Diagram& diagram, const std::string& id) {
  for (std::size_t i = 0; i < diagram.shapes.size(); ++i)
    if (diagram.shapes[i]->id == id) {
      if (diagram.shapes[i]->kind != ShapeKind::Table) return std::nullopt;
      return i;
    }
  return std::nullopt;
}

// The table's stored fields by name as values: cells, rowHeights, colWidths.
ValueList listField(const Fields& record, std::string_view key) {
  // A missing or non-list field reads as an empty list.
  const Value* v = findField(record, key);
  return v != nullptr && v->isList() ? v->asList() : ValueList{};
}

// Records the merged table (checkpoint, then the common write) when the patch changes it.
void writeTable(Draft& d, std::size_t i, const Fields& patch) {
  const Diagram& before = *d.s.diagram;
  // The patch is merged and normalized with the context's text measurement. Getting the same
  // pointer back means nothing changed, so there is no checkpoint and no write.
  ShapePtr merged = mergeShapePatchNormalized(before.shapes[i], patch, d.context->measureText);
  if (merged == before.shapes[i]) return;
  checkpoint(d);
  auto next = std::make_shared<Diagram>(before);
  next->shapes.set(i, std::move(merged));
  writeWithGroupRefit(d, std::move(next));
}

// Non-numbers add 0 but still count in the divisor: [40, "x", 20] gives 20. Callers pass only
// non-empty lists.
double mean(const ValueList& numbers) {
  double sum = 0;
  for (const auto& v : numbers) sum += v.isNumber() ? v.asNumber() : 0;
  return sum / static_cast<double>(numbers.size());
}

void insertLine(Draft& d, const std::string& id, int index, bool row) {
  auto i = tableIndex(*d.s.diagram, id);
  if (!i) return;
  const Shape& t = *d.s.diagram->shapes[*i];
  const Fields record = toValue(t).asMap();
  const int rows = tableCount(t.rows), cols = tableCount(t.cols);
  const int count = row ? rows : cols;
  // A full table stays as it is: one more line would be written but never drawn.
  if (count >= kMaxTableCount) return;
  // The index is clamped to 0..count: with 3 rows, 7 becomes 3 (append) and −2 becomes 0.
  const auto at = static_cast<std::size_t>(std::clamp(index, 0, count));
  ValueList cells = listField(record, "cells");
  if (row) {
    // Stored rows are padded with empty rows up to `at`, so cells are written even when none were
    // stored.
    if (cells.size() < at) cells.resize(at, Value(ValueList{}));
    cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(at), Value(ValueList{}));
  } else {
    // Each stored row is padded with nulls up to `at`, then gets a null at `at`.
    for (auto& r : cells) {
      ValueList line = r.isList() ? r.asList() : ValueList{};
      if (line.size() < at) line.resize(at);
      line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), Value());
      r = Value(std::move(line));
    }
  }
  Fields patch;
  patch.emplace_back("cells", std::move(cells));
  const std::string sizesKey = row ? "rowHeights" : "colWidths";
  ValueList sizes = listField(record, sizesKey);
  // The new line takes the mean of the stored sizes, inserted at most at the list's end. With no
  // sizes stored, none are written.
  if (!sizes.empty()) {
    const double size = mean(sizes);
    sizes.insert(sizes.begin() + static_cast<std::ptrdiff_t>(std::min(at, sizes.size())), Value(size));
    patch.emplace_back(sizesKey, std::move(sizes));
  }
  // The total size grows by (count + 1) / count, so the average line keeps its size: 3 rows at
  // height 90 become 4 rows at 120.
  const double factor = static_cast<double>(count + 1) / count;
  patch.emplace_back(row ? "rows" : "cols", count + 1);
  patch.emplace_back(row ? "h" : "w", (row ? t.h : t.w) * factor);
  // The other dimension's count is written back as tableCount reports it.
  patch.emplace_back(row ? "cols" : "rows", row ? cols : rows);
  writeTable(d, *i, patch);
}

void deleteLine(Draft& d, const std::string& id, int index, bool row) {
  auto i = tableIndex(*d.s.diagram, id);
  if (!i) return;
  const Shape& t = *d.s.diagram->shapes[*i];
  const Fields record = toValue(t).asMap();
  const int count = row ? tableCount(t.rows) : tableCount(t.cols);
  // The last row or column is never deleted.
  if (count <= 1) return;
  const auto at = static_cast<std::size_t>(std::clamp(index, 0, count - 1));
  Fields patch;
  // Cells and sizes are patched only when stored, and entries past a stored list's end are left
  // alone.
  if (findField(record, "cells") != nullptr) {
    ValueList cells = listField(record, "cells");
    if (row) {
      if (at < cells.size()) cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      for (auto& r : cells) {
        if (!r.isList() || at >= r.asList().size()) continue;
        ValueList line = r.asList();
        line.erase(line.begin() + static_cast<std::ptrdiff_t>(at));
        r = Value(std::move(line));
      }
    }
    patch.emplace_back("cells", std::move(cells));
  }
  const std::string sizesKey = row ? "rowHeights" : "colWidths";
  if (findField(record, sizesKey) != nullptr) {
    ValueList sizes = listField(record, sizesKey);
    if (at < sizes.size()) sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(at));
    patch.emplace_back(sizesKey, std::move(sizes));
  }
  // Shrinks by (count − 1) / count: 4 rows at 120 become 3 at 90. Unlike insert, the other count
  // is not written.
  const double factor = static_cast<double>(count - 1) / count;
  patch.emplace_back(row ? "rows" : "cols", count - 1);
  patch.emplace_back(row ? "h" : "w", (row ? t.h : t.w) * factor);
  writeTable(d, *i, patch);
}

// A cell with nothing to show and no style of its own is stored as null.
bool emptyCell(const Fields& cell) {
  // A cell is empty when its text is absent, null or an empty string, and none of the five style
  // keys holds a non-null value.
  const Value* text = findField(cell, "text");
  if (text != nullptr && !(text->isString() && text->asString().empty()) && !text->isNull()) return false;
  for (std::string_view key : {"anchor", "textColor", "fontFamily", "fontSize", "fill"})
    if (const Value* v = findField(cell, key); v != nullptr && !v->isNull()) return false;
  return true;
}

// Replaces every occurrence left to right without overlap; adds the number replaced to `count`.
std::optional<std::string> replaced(const std::string& text, const std::string& find,
                                    const std::string& needle, const std::string& replacement,
                                    bool caseSensitive, int& count) {
  // Matching runs on the lowered copy while output is copied from `text`, so unmatched parts keep
  // their case. Case-insensitive "Aa a" with "a" replaced by "X" gives "XX X" and adds 3.
  const std::string haystack = caseSensitive ? text : asciiLower(text);
  std::string out;
  std::size_t from = 0;
  int found = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, from)) {
    out.append(text, from, at - from);
    out += replacement;
    // Search resumes after the whole match, so "aaa" with "aa" replaced changes only once.
    from = at + find.size();
    ++found;
  }
  // With no match the result is empty and `count` is unchanged.
  if (found == 0) return std::nullopt;
  out.append(text, from, std::string::npos);
  count += found;
  return out;
}

} // namespace

void apply(Draft& d, const action::SetCellPatch& a) {
  auto i = tableIndex(*d.s.diagram, a.shapeId);
  if (!i) return;
  const Shape& t = *d.s.diagram->shapes[*i];
  // A row or column outside the table does nothing.
  if (a.row < 0 || a.col < 0 || a.row >= tableCount(t.rows) || a.col >= tableCount(t.cols)) return;
  const auto row = static_cast<std::size_t>(a.row), col = static_cast<std::size_t>(a.col);
  ValueList cells = listField(toValue(t).asMap(), "cells");
  // Stored cells are padded so the target row and column exist.
  if (cells.size() <= row) cells.resize(row + 1, Value(ValueList{}));
  ValueList line = cells[row].isList() ? cells[row].asList() : ValueList{};
  if (line.size() <= col) line.resize(col + 1);
  const Fields cell = patchedFields(line[col].isMap() ? line[col].asMap() : Fields{}, a.patch);
  const bool wasEmpty = !line[col].isMap();
  if (emptyCell(cell) && wasEmpty) return; // an empty cell stays as it is stored
  // A cell left empty by the patch is stored as null; writeTable then writes only if the table
  // actually changed.
  line[col] = emptyCell(cell) ? Value() : Value(cell);
  cells[row] = Value(std::move(line));
  writeTable(d, *i, Fields{{"cells", Value(std::move(cells))}});
}

void apply(Draft& d, const action::SetCellText& a) {
  // Empty text becomes null, so clearing a cell holding only text stores it as null.
  apply(d, action::SetCellPatch{a.shapeId, a.row, a.col,
                                Fields{{"text", a.text.empty() ? Value() : Value(a.text)}}});
}

// The flag picks rows when true and columns when false.
void apply(Draft& d, const action::InsertTableRow& a) { insertLine(d, a.shapeId, a.index, true); }
void apply(Draft& d, const action::InsertTableCol& a) { insertLine(d, a.shapeId, a.index, false); }
void apply(Draft& d, const action::DeleteTableRow& a) { deleteLine(d, a.shapeId, a.index, true); }
void apply(Draft& d, const action::DeleteTableCol& a) { deleteLine(d, a.shapeId, a.index, false); }

void apply(Draft& d, const action::ReplaceTextAll& a) {
  // Reset first so every early return reports 0.
  d.fx.result = 0;
  if (a.find.empty()) return;
  const std::string needle = a.caseSensitive ? a.find : asciiLower(a.find);
  const Diagram& before = *d.s.diagram;
  int count = 0;
  // Replaces in place and adds the number of replacements to `count`; returns whether anything was
  // replaced.
  const auto swap = [&](std::optional<std::string>& field) {
    if (!field) return false;
    auto out = replaced(*field, a.find, needle, a.replacement, a.caseSensitive, count);
    if (out) field = std::move(*out);
    return out.has_value();
  };
  // A cheap check that lets only records with a match be copied.
  const auto matches = [&](const std::optional<std::string>& field) {
    return field && (a.caseSensitive ? *field : asciiLower(*field)).find(needle) != std::string::npos;
  };
  const auto anyMatch = [&](const Shape& s) {
    if (matches(s.label) || matches(s.body) || matches(s.sublabel)) return true;
    if (s.cells)
      for (const auto& line : *s.cells)
        for (const auto& cell : line)
          if (cell && matches(cell->text)) return true;
    return false;
  };
  auto next = std::make_shared<Diagram>(before);
  for (std::size_t i = 0; i < before.shapes.size(); ++i) {
    if (!anyMatch(*before.shapes[i])) continue; // copy only the records that change
    auto s = std::make_shared<Shape>(*before.shapes[i]);
    bool changed = swap(s->label);
    // `swap` comes first in each `||`, so every field is replaced. With the operands reversed,
    // short-circuiting would skip the fields after the first change.
    changed = swap(s->body) || changed;
    changed = swap(s->sublabel) || changed;
    if (s->cells)
      for (auto& line : *s->cells)
        for (auto& cell : line)
          if (cell) changed = swap(cell->text) || changed;
    // A changed shape is normalized with the context's text measurement before it is stored.
    if (changed) next->shapes.set(i, normalizeTextShape(s, d.context->measureText));
  }
  for (std::size_t i = 0; i < before.connectors.size(); ++i) {
    // On connectors, only the label is searched.
    if (!matches(before.connectors[i]->label)) continue;
    auto c = std::make_shared<Connector>(*before.connectors[i]);
    if (swap(c->label)) next->connectors.set(i, std::move(c));
  }
  d.fx.result = count;
  // `result` holds the total replaced. With zero there is no checkpoint and `next` is discarded.
  if (count == 0) return;
  checkpoint(d);
  writeWithGroupRefit(d, std::move(next));
}

} // namespace lumbra::detail
