#pragma once

#include <QString>

// The main dialog's controls. A widget's object name is "control" and its id, so that tests and
// code find the same widget by the same name.
enum class DialogControl : int
{
    profile = 1001,
    filter = 1002,
    input = 1005,
    output = 1006,
    title = 1007,
    author = 1008,
    category = 1010,
    thicken = 1011,
    overlap = 1012,
    padding = 1013,
    colors = 1014,
    cropSides = 1015,
    rotation = 1016,
    width = 1017,
    pages = 1018,
    joinPages = 1019,
    smartCut = 1020,
    splitPages = 1021,
    ghostscript = 1022,
    convert = 1023,
    cancel = 1024,
    twoColumn = 1025,
    about = 1026,
    preview = 1027,
    publisher = 1028,
    progress = 1029,
    viewInput = 1030,
    viewOutput = 1031,
    noToc = 1032,
    status = 1033,
    height = 1034,
    trimLeft = 1035, // to trimBottom: left, right, top, bottom
    trimRight = 1036,
    trimTop = 1037,
    trimBottom = 1038,
    scale = 1039,
    grayscale = 1040,
    trimLeftArrows = 1041, // to 1044: the arrows of the four trim edits
    trimRightArrows = 1042,
    trimTopArrows = 1043,
    trimBottomArrows = 1044,
    parity = 1045,
    stretch = 1046,
    resetProfile = 1060,
    showFolder = 1061,
    format = 1062,
    device = 1063,
    rightToLeft = 1064,
    bookInformation = 1065,
    formatNote = 1066, // why the chosen format cannot take the page size; hidden when it can
    // Comics and reading; twoColumn is the Columns list (One, Two, Auto).
    spreads = 1067,
    naturalOrder = 1068,
    stripHeaders = 1069,
    cut = 1070,
    skipBlank = 1071,
    levels = 1072,
    levelBlack = 1073,
    levelWhite = 1074,
    gamma = 1075,
    overlapMarker = 1076,
    fitWhole = 1077,
    queue = 1078, // the inputs of a batch and their states
    clearQueue = 1079,
    reflow = 1080,
    textSize = 1081,  // points, counted only with reflow
    align = 1082,     // Justify, Left
    textLayer = 1083, // the document's words under a PDF or EPUB book's pictures
    ocr = 1084,
    ocrLanguage = 1085, // Tesseract's codes, counted only with OCR
};

// The preview window's controls.
enum class PreviewControl : int
{
    pageLabel = 1018,
    mode = 1045,
    area = 1046,
    first = 1047,
    previous = 1048,
    next = 1049,
    last = 1050,
    refresh = 1052,
    actualSize = 1053, // Output mode at 1:1, with scroll bars
};

template <typename Id>
QString controlName(Id id)
{
    return QStringLiteral("control%1").arg(static_cast<int>(id));
}
