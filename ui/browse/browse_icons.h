// The images of the browse trees: 0 unknown, 1 network, 2 group of
// computers, 3 computer, 4 shared folder, 5 printer, 6 question mark.
#pragma once

#include <QIcon>

enum BrowseImage { kImageUnknown, kImageNetwork, kImageGroup, kImageComputer, kImageShare, kImagePrinter, kImageQuestion };

QIcon BrowseIcon(int image);
// The share image by share type (1 disk, 2 printer, other).
int ShareImage(int32_t shareType);
