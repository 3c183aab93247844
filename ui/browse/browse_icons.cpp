/*
 * Maps the trees' image numbers to standard icons of the application's current QStyle. Values
 * outside the cases, kImageUnknown (0) among them, get the plain file icon.
 */
#include "ui/browse/browse_icons.h"

#include <QApplication>
#include <QStyle>

namespace {
constexpr int32_t kShareDisk = 1;
constexpr int32_t kSharePrinter = 2;
} // namespace

QIcon BrowseIcon(int image) {
    QStyle* style = QApplication::style();
    switch (image) {
    case kImageNetwork:
        return style->standardIcon(QStyle::SP_DriveNetIcon);
    case kImageGroup:
        return style->standardIcon(QStyle::SP_DirIcon);
    case kImageComputer:
        return style->standardIcon(QStyle::SP_ComputerIcon);
    case kImageShare:
        return style->standardIcon(QStyle::SP_DirLinkIcon);
    case kImagePrinter:
        return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    case kImageQuestion:
        return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    default:
        return style->standardIcon(QStyle::SP_FileIcon);
    }
}

// Gives an image number for BrowseIcon, not an icon. Types other than disk and printer, such as 0,
// become the question mark.
int ShareImage(int32_t shareType) {
    if (shareType == kShareDisk)
        return kImageShare;
    if (shareType == kSharePrinter)
        return kImagePrinter;
    return kImageQuestion;
}
