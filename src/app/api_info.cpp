/*
 * Answers with the product's name and version and with the capability flags that start-up probed
 * and stored in the settings, so a client can learn which optional features this run has.
 */
#include "app/handlers.h"
#include "app/identity.h"

namespace quill {

void api_info(Call& call) {
    const Capabilities& flags = call.settings.capabilities;
    // The keys are what clients read and differ from the field names in places: has_container_meta
    // is sent as "container_metadata".
    reply_json(call.response, Json{{"version", kVersion},
                                   {"name", kProductName},
                                   {"imaging", flags.has_imaging},
                                   {"perceptual_hash", flags.has_perceptual_hash},
                                   {"opencv", flags.has_opencv},
                                   {"container_metadata", flags.has_container_meta},
                                   {"pdf", flags.has_pdf},
                                   {"numeric", flags.has_numeric},
                                   {"wav_reader", flags.has_wav_reader},
                                   {"ffmpeg", flags.has_ffmpeg}});
}

}  // namespace quill
