#include "engine/scaling.h"

// Placeholders until page reshaping lands: the items pass unchanged.
StageItem stage1(StageItem item)
{
    return item;
}

StageItem stage2(StageItem item)
{
    return item;
}

void resizeImage(cimg_library::CImg<unsigned char>& image,
                 std::int32_t newWidth,
                 std::int32_t newHeight,
                 std::int32_t /*filterIndex*/)
{
    image.resize(newWidth, newHeight, 1, -100, 1);
}
