// The panel's page, built into the program (see embed_page.cmake): the
// browser loads nothing from anywhere else.
#pragma once

#include <cstddef>

namespace kt5241::panel {

struct PageAsset {
    const char *path;  // "/", "/panel.js"
    const char *contentType;
    const unsigned char *data;
    std::size_t size;
};

extern const PageAsset kPageAssets[];
extern const std::size_t kPageAssetCount;

}  // namespace kt5241::panel
