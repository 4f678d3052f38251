// The timeline's terms in SQL, shared by its queries, by the triggers that
// keep its day counts and by the indexes its pages are read along. ROW is "" for a query over evidence, or "new." or
// "old." inside a trigger, so that both apply the very same expressions.
#pragma once

// The sort date (text, as stored): the capture date, else the container's
// creation date, else the modification date.
#define QUILL_SORT_DATE_OF(ROW)                                                                \
    "CAST(COALESCE(NULLIF(" ROW "original_date, ''), NULLIF(" ROW "creation_date, ''), " ROW \
    "modify_date) AS TEXT)"
// The rows the timeline dates.
#define QUILL_DATED_ROWS_OF(ROW)                                                                 \
    "(COALESCE(" ROW "original_date, '') != '' OR COALESCE(" ROW "creation_date, '') != '' OR " \
    "COALESCE(" ROW "modify_date, '') != '')"
// Whether a sort date has a period: YYYY?MM?DD with '-' or ':' between.
#define QUILL_HAS_PERIOD_OF(SORT_DATE) SORT_DATE " GLOB '[0-9][0-9][0-9][0-9][-:][0-9][0-9][-:][0-9][0-9]*'"
// Its day as YYYY-MM-DD whichever form it is written in.
#define QUILL_DAY_KEY_OF(SORT_DATE) "replace(substr(" SORT_DATE ", 1, 10), ':', '-')"

// The dated rows with a period, and those without one: the terms of the two
// timeline indexes and of the queries that read along them, which must be
// written alike for the query engine to use the indexes.
#define QUILL_SPAN_ROWS_OF(ROW) QUILL_DATED_ROWS_OF(ROW) " AND " QUILL_HAS_PERIOD_OF(QUILL_SORT_DATE_OF(ROW))
#define QUILL_UNRECOGNISED_ROWS_OF(ROW) \
    QUILL_DATED_ROWS_OF(ROW) " AND NOT " QUILL_HAS_PERIOD_OF(QUILL_SORT_DATE_OF(ROW))
// A span's items in order: by day, then by the rest of the sort date (the
// time, whichever form the day is written in), then by id.
#define QUILL_SPAN_ORDER_OF(ROW) \
    QUILL_DAY_KEY_OF(QUILL_SORT_DATE_OF(ROW)) ", substr(" QUILL_SORT_DATE_OF(ROW) ", 12), " ROW "id"
// The items without a period in order: by sort date, then by id.
#define QUILL_UNRECOGNISED_ORDER_OF(ROW) QUILL_SORT_DATE_OF(ROW) ", " ROW "id"
