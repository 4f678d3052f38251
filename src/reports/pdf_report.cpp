/*
 * Lays out an evidence selection as a US Letter PDF, with Pango breaking the text into lines and
 * Cairo drawing them and streaming the bytes to an ostream. The export function obtains the
 * selection and the output stream, and the report function then walks the selection and feeds
 * paragraphs, gaps and tables to a PageFlow. That object keeps one vertical cursor, which the
 * pieces advance and which decides when a new page starts. Record values become plain strings
 * first and are made valid UTF-8 before Pango sees them. The drawing context must be released and
 * the surface finished before the final status check means anything.
 */
#include "reports/pdf_report.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "reports/export_file.h"
#include "reports/report_values.h"
#include "util/text_forms.h"

namespace quill {

namespace {

// US Letter in points, with one-inch margins.
constexpr double kPageWidth = 612;
constexpr double kPageHeight = 792;
constexpr double kMargin = 72;
constexpr double kFrameWidth = kPageWidth - 2 * kMargin;
// Vertical positions grow downwards, so content runs from 72 to 720 on each page; the frame is 468
// points wide.
constexpr double kFrameBottom = kPageHeight - kMargin;

constexpr const char* kFontFamily = "DejaVu Sans";

struct Colour {
    double red, green, blue;
};

// Takes 0xRRGGBB and scales each byte to the 0 to 1 range Cairo expects: 0x2a2e42 gives 42/255,
// 46/255 and 66/255, about 0.16, 0.18 and 0.26.
constexpr Colour hex_colour(unsigned value) {
    return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

constexpr Colour kBlack = hex_colour(0x000000);

// All sizes are in points. The leading is the full height given to each line, whatever the font's
// own metrics say, so page breaks can be computed from line counts alone.
struct ParagraphStyle {
    double font_size;
    double leading;
    bool bold;
    double space_before;
    double space_after;
    bool centred;
};

constexpr ParagraphStyle kTitleStyle{24, 28.8, true, 0, 20, true};
constexpr ParagraphStyle kBodyStyle{10, 12, false, 6, 0, false};
constexpr ParagraphStyle kHeading2Style{14, 18, true, 12, 6, false};
constexpr ParagraphStyle kHeading3Style{12, 14.4, true, 12, 6, false};

// The item table: two columns, a header row and ten rows of values.
constexpr std::array<double, 2> kColumnWidths{129.6, 302.4};
// A row whose cells hold one line each is 11 + 2 * 3 = 17 points high, and the text widths left
// after padding are 117.6 and 290.4 points.
constexpr double kCellFontSize = 9;
constexpr double kCellLeading = 11;
constexpr double kCellPaddingX = 6;
constexpr double kCellPaddingY = 3;
constexpr double kGridWidth = 0.5;
constexpr Colour kGridColour = hex_colour(0x2a2e42);
constexpr Colour kHeaderBackground = hex_colour(0x1c1f2e);
constexpr Colour kHeaderText = hex_colour(0xffffff);
constexpr Colour kBodyBackground = hex_colour(0x0f1117);
constexpr Colour kBodyText = hex_colour(0xe2e4ea);

// The freeing function is a template argument, so the deleter holds no state and each C library
// type gets its matching release call.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};

using SurfacePtr = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter<cairo_destroy>>;
using LayoutPtr = std::unique_ptr<PangoLayout, Deleter<g_object_unref>>;
using FontPtr = std::unique_ptr<PangoFontDescription, Deleter<pango_font_description_free>>;
using AttributesPtr = std::unique_ptr<PangoAttrList, Deleter<pango_attr_list_unref>>;
using CharsPtr = std::unique_ptr<char, Deleter<g_free>>;

// Pango takes only valid UTF-8 without NUL characters; database texts may
// hold any bytes.
std::string printable(std::string_view text) {
    std::string without_nul;
    without_nul.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            without_nul += "\xEF\xBF\xBD";
        else
            without_nul += c;
    }
    // The result is a new GLib allocation, which CharsPtr frees after the return value has been
    // copied from it. No NUL is left by now, so reading it as a C string does not cut the text
    // short.
    CharsPtr valid(g_utf8_make_valid(without_nul.data(), static_cast<gssize>(without_nul.size())));
    return valid.get();
}

// A run of text: plain throughout, with its first `bold_prefix` bytes bold.
struct Text {
    std::string text;
    // Counted in bytes, not characters, because Pango attribute ranges are byte offsets.
    std::size_t bold_prefix = 0;
};

Text plain(std::string_view text) { return {printable(text), 0}; }

// Only the value is cleaned; the label must already be valid UTF-8, which also keeps its length
// right as the bold range. "Total Evidence:" gives a prefix of 15 bytes, leaving the space and the
// value in the style's own weight.
Text labelled(std::string_view label, std::string_view value) {
    Text result{std::string(label) + " " + printable(value), label.size()};
    return result;
}

// Cairo calls this with the closure given at surface creation, which must be a std::ostream
// pointer. A failed stream is reported as a status, and write_pdf_report turns that into an
// exception at the end.
cairo_status_t write_to_stream(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::ostream*>(closure);
    out->write(reinterpret_cast<const char*>(data), length);
    return out->good() ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// The flow of the document over its pages: where the next piece goes.
class PageFlow {
public:
    // The context is borrowed: it must outlive every drawing call made through this object.
    explicit PageFlow(cairo_t* cairo) : cairo_(cairo) {}

    void paragraph(const Text& text, const ParagraphStyle& style) {
        if (!at_page_top()) y_ += style.space_before;
        LayoutPtr layout = make_layout(text, style.font_size, style.bold, kFrameWidth);
        if (style.centred) pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
        const int lines = pango_layout_get_line_count(layout.get());
        for (int i = 0; i < lines; ++i) {
            // The check is made per line, so a long paragraph may continue on the next page. With
            // the cursor at 710, a 12 point line would end at 722, past 720, and goes to the top
            // of a new page instead.
            if (y_ + style.leading > kFrameBottom && !at_page_top()) new_page();
            draw_line(layout.get(), i, kMargin, y_, style.font_size, style.leading, kBlack);
            y_ += style.leading;
        }
        y_ += style.space_after;
    }

    // Starts a new page unless `height` more fits on this one: a heading
    // stays with the first rows of its table.
    void keep_together(double height) {
        if (y_ + height > kFrameBottom && !at_page_top()) new_page();
    }

    void spacer(double height) {
        // A gap that runs over the bottom is not carried on: the new page starts at its top
        // margin.
        y_ += height;
        if (y_ > kFrameBottom) new_page();
    }

    // A table centred in the frame; a row that does not fit starts a page.
    void table(const std::vector<std::array<std::string, 2>>& rows) {
        const double table_width = kColumnWidths[0] + kColumnWidths[1];
        // The columns add up to 432 points, so the table starts at 72 + (468 - 432) / 2 = 90.
        const double left = kMargin + (kFrameWidth - table_width) / 2;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Only the first row gets header colours, and it is not repeated when the table
            // continues on another page.
            const bool header = r == 0;
            std::array<LayoutPtr, 2> cells;
            double height = 0;
            for (std::size_t c = 0; c < 2; ++c) {
                // Both cells are laid out before anything is drawn, since the taller one sets the
                // row height needed for the page check and the backgrounds. A cell of three lines
                // makes the row 3 * 11 + 6 = 39 points high.
                cells[c] = make_layout(plain(rows[r][c]), kCellFontSize, false, kColumnWidths[c] - 2 * kCellPaddingX);
                const int lines = std::max(1, pango_layout_get_line_count(cells[c].get()));
                height = std::max(height, lines * kCellLeading + 2 * kCellPaddingY);
            }
            if (y_ + height > kFrameBottom && !at_page_top()) new_page();
            double x = left;
            for (std::size_t c = 0; c < 2; ++c) {
                // Background, text, then border: the fill would hide anything drawn before it. It
                // also covers half of the border shared with the previous cell, which this cell's
                // own stroke draws again.
                set_colour(header ? kHeaderBackground : kBodyBackground);
                cairo_rectangle(cairo_, x, y_, kColumnWidths[c], height);
                cairo_fill(cairo_);
                const int lines = pango_layout_get_line_count(cells[c].get());
                for (int i = 0; i < lines; ++i) {
                    draw_line(cells[c].get(), i, x + kCellPaddingX, y_ + kCellPaddingY + i * kCellLeading,
                              kCellFontSize, kCellLeading, header ? kHeaderText : kBodyText);
                }
                set_colour(kGridColour);
                cairo_set_line_width(cairo_, kGridWidth);
                // Filling consumed the first rectangle's path, so the border needs it set again.
                cairo_rectangle(cairo_, x, y_, kColumnWidths[c], height);
                cairo_stroke(cairo_);
                x += kColumnWidths[c];
            }
            y_ += height;
        }
    }

private:
    // Guards the page breaks: a piece too tall for any page is drawn where it is instead of
    // leaving an empty page before it.
    bool at_page_top() const { return y_ <= kMargin; }

    void new_page() {
        cairo_show_page(cairo_);
        y_ = kMargin;
    }

    void set_colour(const Colour& colour) { cairo_set_source_rgb(cairo_, colour.red, colour.green, colour.blue); }

    LayoutPtr make_layout(const Text& text, double font_size, bool bold, double width) {
        LayoutPtr layout(pango_cairo_create_layout(cairo_));
        FontPtr font(pango_font_description_new());
        pango_font_description_set_family(font.get(), kFontFamily);
        // An absolute size is in the surface's units, here points. The ordinary size setter would
        // scale by Pango's screen resolution and make the text larger than the leadings allow for.
        pango_font_description_set_absolute_size(font.get(), font_size * PANGO_SCALE);
        pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(layout.get(), font.get());
        pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
        // Breaks inside a word when the word alone is wider than the line, which keeps long hashes
        // and file names within their cell.
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
        // Plain text: no character of a value is ever read as markup.
        pango_layout_set_text(layout.get(), text.text.data(), static_cast<int>(text.text.size()));
        if (text.bold_prefix > 0) {
            AttributesPtr attributes(pango_attr_list_new());
            PangoAttribute* weight = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
            weight->start_index = 0;
            weight->end_index = static_cast<guint>(text.bold_prefix);
            // The list takes ownership of the attribute, and the layout takes its own reference to
            // the list, so only the list is released here.
            pango_attr_list_insert(attributes.get(), weight);
            pango_layout_set_attributes(layout.get(), attributes.get());
        }
        return layout;
    }

    // One line of a layout on a line box of `leading` whose top is `top`; the
    // baseline sits where the font's ascent puts it, centred in the box.
    void draw_line(PangoLayout* layout, int index, double left, double top, double font_size, double leading,
                   const Colour& colour) {
        // The line belongs to the layout and must not be freed or used after it.
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout, index);
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        double x_offset = static_cast<double>(logical.x) / PANGO_SCALE;
        // A line drawn on its own knows nothing of its layout's alignment.
        if (pango_layout_get_alignment(layout) == PANGO_ALIGN_CENTER) {
            const double width = static_cast<double>(pango_layout_get_width(layout)) / PANGO_SCALE;
            x_offset += (width - static_cast<double>(logical.width) / PANGO_SCALE) / 2;
        }
        // Takes 0.8 of the font size as the ascent instead of asking the font. Body text of 10 on
        // 12 has its baseline 1 + 8 = 9 points below the top of its box.
        const double baseline = top + (leading - font_size) / 2 + font_size * 0.8;
        set_colour(colour);
        cairo_move_to(cairo_, left + x_offset, baseline);
        pango_cairo_show_layout_line(cairo_, line);
    }

    cairo_t* cairo_;
    double y_ = kMargin;
};

std::string duration_row(const Json& item) {
    // Tests whether a duration came back, not its value, so a duration of zero is still formatted.
    const auto duration = value_duration(item, "duration");
    return duration ? format_minutes_seconds(*duration) : "N/A";
}

std::string or_not_available(std::string text) { return text.empty() ? "N/A" : text; }

// The flag decides first. When it is set, each coordinate falls back on its own, so one missing
// value still shows the other, as in "N/A, 12.5".
std::string gps_row(const Json& item) {
    if (!value_flag(item, "has_gps")) return "None";
    auto coordinate = [&](const char* key) {
        return record_member(item, key).is_null() ? std::string("N/A") : value_text(item, key);
    };
    return coordinate("gps_lat") + ", " + coordinate("gps_lon");
}

// The column titles must stay first, because the table colours row 0 as the header. The SHA-256 is
// cut to 32 characters to save space, while the MD5 is shown as stored.
std::vector<std::array<std::string, 2>> item_rows(const Json& item) {
    return {
        {"Field", "Value"},
        {"Type", value_text(item, "media_type")},
        {"Dimensions", number_text(item, "width") + "x" + number_text(item, "height")},
        {"Duration", duration_row(item)},
        {"Codec", or_not_available(value_text(item, "codec"))},
        {"SHA-256", std::string(first_characters(value_text(item, "sha256"), 32)) + "..."},
        {"MD5", value_text(item, "md5")},
        {"Camera", or_not_available(camera_text(item))},
        {"Date", or_not_available(date_text(item))},
        {"GPS", gps_row(item)},
        {"Stripping", value_flag(item, "stripping_detected") ? "YES" : "No"},
    };
}

}  // namespace

void write_pdf_report(std::ostream& out, const ExportSelection& selection, std::chrono::system_clock::time_point now) {
    // The surface keeps the address of the stream and writes to it until it is finished, so the
    // stream must outlive it.
    SurfacePtr surface(cairo_pdf_surface_create_for_stream(write_to_stream, &out, kPageWidth, kPageHeight));
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, "Quillhaven Evidence Report");
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Quillhaven v3.1");
    CairoPtr cairo(cairo_create(surface.get()));
    PageFlow flow(cairo.get());

    flow.paragraph(plain("Quillhaven Evidence Report"), kTitleStyle);
    flow.paragraph(plain("Generated: " + format_report_time(now)), kBodyStyle);
    flow.spacer(20);
    // Without a suspect the whole section is left out, and the total follows the generation time
    // directly.
    if (!selection.suspect.is_null()) {
        flow.paragraph(labelled("Suspect:", value_text(selection.suspect, "name")), kHeading2Style);
        if (const std::string aliases = value_text(selection.suspect, "aliases"); !aliases.empty())
            flow.paragraph(labelled("Aliases:", aliases), kBodyStyle);
        flow.spacer(12);
    }
    flow.paragraph(labelled("Total Evidence:", std::to_string(selection.count)), kBodyStyle);
    flow.spacer(20);
    std::size_t n = 0;
    selection.for_each_item([&](const Json& item) {
        ++n;
        constexpr double kRowHeight = kCellLeading + 2 * kCellPaddingY;
        // Reserves 12 + 14.4 + 6 for the heading and 2 * 17 for the column titles and first value
        // row, 66.4 points in all. An item reached with the cursor below 653.6 therefore starts on
        // a new page. The sum assumes a heading of one line.
        flow.keep_together(kHeading3Style.space_before + kHeading3Style.leading + kHeading3Style.space_after +
                           2 * kRowHeight);
        flow.paragraph(plain("Evidence #" + std::to_string(n) + ": " + value_text(item, "file_name")), kHeading3Style);
        flow.table(item_rows(item));
        flow.spacer(16);
    });

    // The context holds a reference to the surface and goes first. Finishing then writes out what
    // remains, so a write error may appear only at this point and the status is read afterwards.
    cairo.reset();
    cairo_surface_finish(surface.get());
    if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("The PDF report cannot be written: ") + cairo_status_to_string(status));
}

std::string write_pdf_export(const Settings& settings, const std::optional<std::string>& suspect_id,
                             std::chrono::system_clock::time_point now) {
    std::string name;
    // The file is written inside the callback, while the selection is at hand, and the name is
    // carried out through the captured variable. The same time goes to the export file and to the
    // report's "Generated" line.
    _get_export_data(settings.db_path, suspect_id, [&](const ExportSelection& selection) {
        name = write_export_file(settings, ExportKind::pdf, now,
                             [&](std::ostream& out) { write_pdf_report(out, selection, now); });
    });
    return name;
}

}  // namespace quill
