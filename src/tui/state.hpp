#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/attachment_metadata.hpp"
#include "metadata/table_metadata.hpp"
#include "tui/actions.hpp"
#include "tui/kit/buffer.hpp"
#include "tui/kit/keys.hpp"
#include "tui/kit/rect.hpp"
#include "tui/kit/table.hpp"
#include "tui/kit/text.hpp"
#include "tui/options.hpp"
#include "tui/status_message.hpp"
#include "util/environment.hpp"
#include "util/opener.hpp"

// The whole state of the workspace: the page on screen, the selection and what is loaded for it,
// the status line, the overlay on top and the scroll positions. Keys and loads change it,
// drawing reads it.

namespace korvane::tui::state {

using tui::StatusMessage;
using tui::StatusTone;

/// The view the records on screen belong to.
struct ViewKey {
    std::string table;
    std::optional<std::string> query;
    std::uint64_t offset = 0;

    friend bool operator==(const ViewKey&, const ViewKey&) = default;
};

enum class TabPhase : std::uint8_t { NotLoaded, Loading, Loaded, Failed };

/// One workspace tab: not loaded, loading, loaded with its items (and whether the platform has
/// more), or failed with a text.
template <class Item>
struct TabState {
    TabPhase phase = TabPhase::NotLoaded;
    std::vector<Item> items;
    bool more = false;
    std::string failure;

    void reset() { *this = {}; }
    void loaded(std::vector<Item> list, bool has_more) {
        phase = TabPhase::Loaded;
        items = std::move(list);
        more = has_more;
        failure.clear();
    }
    void failed(std::string text) {
        phase = TabPhase::Failed;
        items.clear();
        more = false;
        failure = std::move(text);
    }
};

/// Workspace tabs.
inline constexpr std::uint8_t kOverviewTab = 0;
inline constexpr std::uint8_t kActivityTab = 1;
inline constexpr std::uint8_t kFilesTab = 2;
inline constexpr std::uint8_t kSlasTab = 3;

// What is drawn over the ledger.
namespace overlay {
struct Ledger {
    friend bool operator==(const Ledger&, const Ledger&) = default;
};
struct Sheet {
    friend bool operator==(const Sheet&, const Sheet&) = default;
};
struct Help {
    bool return_to_sheet = false;
    friend bool operator==(const Help&, const Help&) = default;
};
struct TablePrompt {
    std::string text;
    friend bool operator==(const TablePrompt&, const TablePrompt&) = default;
};
struct QueryPrompt {
    std::string text;
    friend bool operator==(const QueryPrompt&, const QueryPrompt&) = default;
};
struct SearchPrompt {
    std::string text;
    friend bool operator==(const SearchPrompt&, const SearchPrompt&) = default;
};
struct ActionChooser {
    actions::IncidentTarget target;
    std::uint8_t index = 0;
    friend bool operator==(const ActionChooser&, const ActionChooser&) = default;
};
struct ActionForm {
    actions::ActionForm form;
    friend bool operator==(const ActionForm&, const ActionForm&) = default;
};
struct Review {
    actions::ReviewState review;
    friend bool operator==(const Review&, const Review&) = default;
};
}  // namespace overlay

using Overlay = std::variant<overlay::Ledger, overlay::Sheet, overlay::Help, overlay::TablePrompt,
                             overlay::QueryPrompt, overlay::SearchPrompt, overlay::ActionChooser,
                             overlay::ActionForm, overlay::Review>;

/// Lines that drawing built for one content of the sheet (the members of a record, the entries
/// of a tab), kept while that content stays the same: a long record costs one build, not one
/// per frame and key.
struct LineCache {
    /// What the lines were built from: the tab, the colour decision, the state's `revision`
    /// and, for the members of a record, which record (the complete one or one of the page).
    struct Source {
        std::uint8_t tab = 0;
        bool color = false;
        std::uint64_t revision = 0;
        const void* record = nullptr;
        friend bool operator==(const Source&, const Source&) = default;
    };
    std::optional<Source> source;
    std::vector<kit::Line> lines;
    /// The display columns of each line.
    std::vector<std::size_t> widths;
    /// The rows each line takes word-wrapped, for the last widths asked for.
    std::vector<std::pair<std::uint16_t, std::vector<std::size_t>>> wrapped;
    /// How many times lines were built into this cache, whatever they were built from: a frame
    /// that shows what the one before showed builds none.
    std::uint64_t builds = 0;
};

/// What the record index was last drawn from and, once a second frame drew it from the same, the
/// cells it was drawn into: while none of it changes (the sheet scrolls, the status line changes,
/// an overlay opens over the index) a frame copies them instead of drawing the index again. A
/// frame that moves the selection draws it anyway, so its cells are not copied out for nothing.
struct IndexCells {
    struct Source {
        std::uint64_t revision = 0;
        std::optional<std::string> search;
        std::uint64_t offset = 0;
        bool has_more = false;
        kit::TableState view;
        kit::Rect area;
        bool color = false;
        friend bool operator==(const Source&, const Source&) = default;
    };
    std::optional<Source> source;
    /// The cells, when `kept`.
    kit::Buffer cells{};
    bool kept = false;
};

/// What the event loop does after a key.
struct UiAction {
    enum class Kind : std::uint8_t {
        None,
        Quit,
        SignIn,
        ReloadLedger,
        LoadCompleteRecord,
        LoadTab,
        OpenInBrowser,
        OpenIncidentActions,
        PrepareReview,
        ApplyWrite,
    };
    Kind kind = Kind::None;
    /// `LoadTab`: the tab.
    std::uint8_t tab = 0;
    /// `OpenIncidentActions`: opened from the sheet.
    bool from_sheet = false;
    /// `PrepareReview`: the filled form.
    std::optional<actions::ActionForm> form;
    /// `ApplyWrite`: the confirmed review.
    std::optional<actions::ReviewState> review;

    static UiAction none() { return {}; }
    static UiAction of(Kind k) {
        UiAction a;
        a.kind = k;
        return a;
    }
    static UiAction load_tab(std::uint8_t t) {
        UiAction a = of(Kind::LoadTab);
        a.tab = t;
        return a;
    }
    friend bool operator==(const UiAction&, const UiAction&) = default;
};

/// The whole workspace.
class LedgerState {
  public:
    /// The start state for a profile and the options: status "Preparing the ledger…", the
    /// options' query when it holds a non-blank character, else the table's default view.
    LedgerState(std::string profile, std::string_view instance, bool read_only, TuiOptions options);

    // ---- fields, as drawing and the loads read and write them ----------------------------
    kit::TableState table_view;
    std::string profile;
    std::string instance_label;
    std::string table;
    std::vector<nlohmann::json> records;
    std::vector<std::string> index_columns;
    StatusMessage status;
    std::optional<std::string> query;
    std::optional<std::string> search;
    std::optional<ViewKey> loaded_view;
    std::optional<std::string> complete_record_id;
    std::optional<nlohmann::json> complete_record;
    std::optional<std::string> complete_failure;
    std::optional<metadata::TableMetadata> incident_metadata;
    TabState<nlohmann::json> activity;
    TabState<api::AttachmentMetadata> attachments;
    TabState<nlohmann::json> slas;
    Overlay overlay = overlay::Ledger{};
    std::uint64_t page_size;
    std::uint64_t offset = 0;
    std::uint16_t sheet_scroll = 0;
    std::uint16_t sheet_width = 40;
    std::uint16_t sheet_height = 10;
    std::uint16_t review_scroll = 0;
    std::uint16_t review_max = 0;
    std::uint16_t review_page = 1;
    bool has_more = false;
    bool loading = false;
    bool loading_record = false;
    bool load_failed = false;
    bool session_rejected = false;
    bool read_only;
    bool color;
    std::uint8_t current_tab = kOverviewTab;
    /// Counts the changes of what is loaded: the records and their columns, the complete record
    /// and the three tabs. Whatever changes them calls `loaded_changed` before the next frame;
    /// drawing keeps what it built from them only for the revision it was built at.
    std::uint64_t revision = 0;
    /// Drawing's own memory of the sheet's long content; see `LineCache`.
    mutable LineCache sheet_cache;
    /// The same for the field rows of the selected record in the preview beside the index: a
    /// cache of its own, as the sheet popup drawn over the preview may be showing another tab
    /// (lines that both show are kept in one of them only).
    mutable LineCache preview_cache;
    /// Drawing's own memory of the record index; see `IndexCells`.
    IndexCells index_cells;

    // ---- views ---------------------------------------------------------------------------
    /// The current table, query and offset.
    [[nodiscard]] ViewKey view_key() const { return {table, query, offset}; }
    /// The indices (into `records`) of the records the local search lets through, in order.
    [[nodiscard]] std::vector<std::size_t> visible_indices() const;
    [[nodiscard]] std::size_t visible_count() const { return visible_indices().size(); }
    /// The visible record at the selection, if any.
    [[nodiscard]] const nlohmann::json* selected_record() const;
    /// The selected record's sys_id when it is a usable one (32 hexadecimal characters).
    [[nodiscard]] std::optional<std::string> selected_sys_id() const;
    /// Whether the complete record held belongs to the selected record.
    [[nodiscard]] bool has_complete_record() const;
    /// The record the sheet shows: the complete record when it counts, else the selected one.
    [[nodiscard]] const nlohmann::json* shown_record() const;
    [[nodiscard]] bool is_incident_table() const { return table == "incident"; }
    [[nodiscard]] bool session_needs_sign_in() const { return load_failed && session_rejected; }

    // ---- changes -------------------------------------------------------------------------
    /// Says that the records, their columns, the complete record or a tab changed.
    void loaded_changed() { ++revision; }
    void select_next();
    void select_previous();
    void select_first();
    void select_last();
    /// Selects visible row `index`, or nothing (scrolling back to the top).
    void select(std::optional<std::size_t> index);
    /// Forgets what was loaded for the selection: the complete record and the three tabs; back
    /// to the Overview.
    void reset_detail();
    /// Loading flag on; status "Loading {table}… Esc cancels.".
    void begin_loading();
    /// Switches to a tab and says whether it has to be loaded.
    UiAction switch_tab(std::uint8_t tab, bool force);
    /// The largest sheet scroll for what the sheet shows now, at the stored sheet size.
    [[nodiscard]] std::uint16_t max_detail_scroll() const;
    /// "{m} of {n} loaded record(s) match(es)" or the no-match hint.
    [[nodiscard]] StatusMessage search_summary() const;
    /// Opens the selected record in the desktop browser: starts the opener with the run's
    /// environment for a child (`env`) and leaves it to `openers`, so that the workspace goes on
    /// at once. Only whether it could be started is reported.
    void open_selected_in_browser(std::string_view instance_url, const util::Environment& env,
                                  util::Openers& openers);
    /// Opens the action chooser for the selected incident.
    void open_incident_actions(bool from_sheet);

    /// One key press: changes the state and tells the loop what to do next.
    UiAction handle_key(const kit::KeyEvent& key);

  private:
    UiAction ledger_key(const kit::KeyEvent& key);
    UiAction sheet_key(const kit::KeyEvent& key);
    UiAction prompt_key(const kit::KeyEvent& key);
    UiAction chooser_key(const kit::KeyEvent& key, overlay::ActionChooser& chooser);
    UiAction form_key(const kit::KeyEvent& key, overlay::ActionForm& form);
    UiAction review_key(const kit::KeyEvent& key, overlay::Review& review);
    UiAction apply_prompt(std::size_t which, std::string text);
    UiAction open_sheet();
    void after_selection_move();
};

}  // namespace korvane::tui::state
