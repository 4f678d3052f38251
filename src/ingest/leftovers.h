// What a program that was ended abruptly (killed, or the machine lost power)
// can leave in the data folders: the hidden temporaries of uploads, exports,
// thumbnails and previews it was receiving or writing, the temporary WAV of an audio
// analysis, and stored uploads whose evidence row was never committed (the
// end came between storing the file and committing its row). Committed rows
// and their files are never touched.
#pragma once

#include <cstddef>

#include "core/settings.h"

namespace quill {

struct Leftovers {
    std::size_t temporaries_removed = 0;
    std::size_t uploads_set_aside = 0;
};

// Removes the unfinished temporaries and moves every stored upload that no
// evidence row names into unclaimed_uploads_folder, keeping it whole (it may
// be the only copy of what someone uploaded). Runs at start-up, before any
// request can be storing a file; reads the rows in one unit of work. Never
// throws: a file that cannot be removed or moved stays where it is.
Leftovers tidy_leftovers(const Settings& settings);

}  // namespace quill
