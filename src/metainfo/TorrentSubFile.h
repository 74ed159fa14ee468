#pragma once

#include <cstdint>

#include "base/CompactText.h"

namespace sorvena {

// One file of a torrent, in the order of the metainfo's "files". 40 bytes:
// most names fit inline, and most files lie in the torrent's top folder.
struct TTorrentSubFile {
    TCompactText16 FileName;  // last "path" element; the torrent name for a single-file torrent
    TCompactText8 DirPath;    // the other "path" elements, each followed by '\' ("dir1\dir2\")
    int64_t FileSize = 0;
    int64_t FileOffset = 0;  // where the file's first byte lies in the torrent's data
};

}  // namespace sorvena
