// One page's canvas: which fragments its DOM holds, and the keyed patches that bring it up to the
// scene. Only what meets the viewport (plus a margin) is mounted; zoomed out, items lose their
// text, and when more items meet the viewport than a page should hold they are drawn into tile
// pictures. Pan and zoom inside the mounted region cost the page nothing but a transform.
#pragma once

#include "app/canvas_painter.hpp"
#include "editor/snapping.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumbra {

struct CanvasFragment {
  std::string key;
  std::string parent; // empty: the canvas root
  std::string svg;
  std::string before = {}; // a new element goes before this sibling (empty: at the end)
};

/// A keyed patch as the protocol carries it: remove, then upsert, then order.
struct CanvasPatch {
  std::vector<CanvasFragment> upsert;
  std::vector<std::string> remove;
  std::vector<std::string> order;
  /// Only the margin around the view: the page may leave it for a frame of its own.
  bool later = false;
  [[nodiscard]] bool empty() const { return upsert.empty() && remove.empty() && order.empty(); }
};

/// The page's canvas element and the view transform: screen = diagram × zoom + pan.
struct ViewGeometry {
  double width = 0, height = 0;
  double zoom = 1;
  Point pan;
  bool operator==(const ViewGeometry&) const = default;
};

/// The background: paper colour, dots and gridlines.
struct CanvasBackdrop {
  std::string paper = "var(--paper)";
  bool dots = true;
  bool grid = false;
  bool operator==(const CanvasBackdrop&) const = default;
};

/// Items a page may hold one by one before they are gathered into tiles (and back, below the
/// lower mark, so that a view near the limit does not flip at every step).
inline constexpr std::size_t kItemBudget = 2500;
inline constexpr std::size_t kItemBudgetLow = 2000;
/// Items of the margin one follow-up patch brings at most (what meets the view never waits).
inline constexpr std::size_t kMarginBatch = 150;
/// Text smaller than this many screen pixels is left out.
inline constexpr double kSmallestText = 4;

/// The diagram area the view shows (a default size while the page has not told its own).
[[nodiscard]] Box visibleArea(const ViewGeometry& view);
/// The root of the canvas: paper, grid, and the layers inside the view transform.
[[nodiscard]] std::string canvasRootSvg();
/// The grid fragment for a zoom (dots and gridlines drawn on screen at a readable spacing).
[[nodiscard]] std::string backdropSvg(const CanvasBackdrop& backdrop, double zoom);

class CanvasView {
public:
  /// The whole canvas: the root with its layers and everything that meets the view.
  [[nodiscard]] CanvasPatch full(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                                 const CanvasMarks& marks, const ViewGeometry& view,
                                 const CanvasBackdrop& backdrop);
  /// What changed since the last patch: scene changes, items whose marks changed (`remarked`
  /// ids), the view, the look and the backdrop.
  [[nodiscard]] CanvasPatch update(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                                   const CanvasMarks& marks, const ViewGeometry& view,
                                   const CanvasBackdrop& backdrop, const SceneChanges& changes,
                                   const std::vector<std::string>& remarked);

  /// Brings the page's editing aids (keyed fragments under "layer:overlay") to `wanted`: changed
  /// and new fragments are upserted, the others removed.
  void overlay(const std::vector<CanvasFragment>& wanted, CanvasPatch& patch);

  /// Draws up to `count` of the tiles a view `ahead` would show (the view zoom to fit would set),
  /// off the page and the part in view first, so that going there costs only sending them; their
  /// fragments are added to `drawn` (the page may decode their pictures ahead too). Nothing to draw
  /// when that view would show items. True while some are left to draw.
  bool drawAhead(const CanvasScene& scene, const CanvasPainter& painter, const CanvasLook& look,
                 const ViewGeometry& ahead, std::size_t count, std::vector<std::string>& drawn);

  [[nodiscard]] Detail detail() const { return detail_; }
  [[nodiscard]] std::size_t mountedCount() const { return mounted_.size(); }
  [[nodiscard]] const Box& region() const { return region_; }
  /// Items or tiles of the region's margin that the last patch left out: the next updates bring
  /// them (items a batch at a time).
  [[nodiscard]] bool pending() const { return pending_; }

private:
  enum Parent : std::uint8_t { Blueprint, Notes, Tiles, ParentCount };
  struct TileCell {
    std::int64_t i = 0, j = 0;
  };
  struct Mounted {
    ItemHandle handle = 0; // items only
    Parent parent = Blueprint;
    TileCell tile; // tiles only
  };
  /// The tiles of the current level that a box meets, as column and row ranges.
  struct TileSpan {
    std::int64_t i0 = 0, j0 = 0, i1 = -1, j1 = -1;
  };

  void remountAll(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                  const CanvasMarks& marks, const ViewGeometry& view, CanvasPatch& patch);
  /// Which items of the region a patch mounts besides those meeting the view: none (the margin is
  /// left for the next updates, `pending`), or a batch of it when the view needs nothing.
  enum class Margin : std::uint8_t { Later, Batch };
  /// Mounts the wanted items that are not on the page, as `mode` says, and takes off those not
  /// wanted once nothing is left for later. Returns how many of them meet the view.
  std::size_t mountItems(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                         const CanvasMarks& marks, const std::vector<ItemHandle>& wanted, CanvasPatch& patch,
                         Margin mode);
  /// The items of `region` that are drawn, up to one past `budget`.
  [[nodiscard]] std::vector<ItemHandle> wantedIn(const CanvasScene& scene, const CanvasLook& look,
                                                 const Box& region, std::size_t budget) const;
  /// Draws the tiles of the region that are not on the page (or are marked to be drawn again); with
  /// `marginLater`, new tiles outside the view are left for the next update (`pending`).
  void mountTiles(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                  CanvasPatch& patch, bool marginLater);
  void upsertItem(const CanvasScene& scene, CanvasPainter& painter, const CanvasLook& look,
                  const CanvasMarks& marks, ItemHandle h, CanvasPatch& patch);
  void unmount(const std::string& key, CanvasPatch& patch);
  /// Takes everything mounted off the page and forgets the tiles' bookkeeping.
  void unmountAll(CanvasPatch& patch);
  void reorder(const CanvasScene& scene, CanvasPatch& patch);
  void backdrop(const CanvasBackdrop& backdrop, double zoom, CanvasPatch& patch);
  [[nodiscard]] bool wanted(const CanvasScene& scene, const CanvasLook& look, ItemHandle h) const;
  /// A tile's picture and the items drawn in it, in paint order.
  struct DrawnTile {
    std::string svg;
    std::vector<ItemHandle> members;
    int level = 0;
  };
  /// The picture of a tile with its items (read only: tiles are drawn on several threads).
  [[nodiscard]] static std::string tilePicture(const CanvasScene& scene, const CanvasPainter& painter,
                                               const CanvasLook& look, int level, TileCell cell,
                                               std::span<const ItemHandle> members);
  void keepDrawnTile(std::string key, DrawnTile tile);
  /// The items a tile at `level` draws, in paint order.
  [[nodiscard]] static std::vector<ItemHandle> tileMembers(const CanvasScene& scene, int level,
                                                           TileCell cell);
  [[nodiscard]] static std::string tileKey(int level, TileCell cell);
  [[nodiscard]] static TileSpan tilesMeeting(const Box& b, int level);
  /// Forgets the tiles drawn so far (the scene or the look changed).
  void forgetDrawnTiles(const CanvasLook& look);
  /// Marks the mounted tiles within a span to be drawn again.
  void dirtyTiles(const TileSpan& span);

  Detail detail_ = Detail::Full;
  Box region_;
  Box visible_; // the view's area when the region was chosen or the margin last followed
  bool hasRegion_ = false;
  bool pending_ = false;
  std::uint64_t lookGeneration_ = ~std::uint64_t{0};
  int tileLevel_ = 0;
  std::unordered_map<std::string, Mounted> mounted_;
  std::array<std::vector<std::string>, ParentCount> order_; // as the page holds each parent's children
  std::vector<TileSpan> tileOf_; // tiles mode, by handle: the tiles an item is drawn in (empty span: none)
  std::unordered_set<std::string> dirtyTiles_;
  // Tile pictures drawn for this scene and look, by key: a tile that comes back on the page, or one
  // drawn ahead, is not drawn again. Any change to the scene forgets them all.
  std::unordered_map<std::string, DrawnTile> drawnTiles_;
  std::uint64_t drawnLook_ = ~std::uint64_t{0};
  // What `drawAhead` has left to draw for its view (`tiles` empty: nothing or done).
  struct AheadPlan {
    std::optional<ViewGeometry> view;
    int level = 0;
    std::vector<TileCell> tiles; // the next one at the back
  } ahead_;
  std::vector<std::string> movedKeys_; // items that changed layer during the patch being built
  std::string backdropSvg_;
  std::unordered_map<std::string, std::string> overlay_; // key → fragment, as the page holds them
};

} // namespace lumbra
