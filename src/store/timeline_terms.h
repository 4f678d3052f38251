// The timeline's terms in SQL, shared by its queries and by the triggers that
// keep its day counts. ROW is "" for a query over evidence, or "new." or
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
