#pragma once

// Picture decoding for the archive processors (deliverPicture). Filled in with comic archives.
