#pragma once
// WebFiles: the interface answers of the file-sending unit (core/files) that the request
// handlers call. Built in when that unit is part of the tree (ORVANE_WEB_FILES); without it
// "/ui/" answers the 404 page.
#ifdef ORVANE_WEB_FILES
#include "files/UIArchives.h"
#endif
