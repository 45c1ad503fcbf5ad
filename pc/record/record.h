// VPC_RECORD: every frame the PC shows, from the program's start to its
// end, into a video file at the display's own rate in PC time. At each
// vertical retrace the picture is taken as it stands, the VGA's in a
// graphics mode, the text screen in the 8 x 16 ROM font in a text mode, and
// queued for a thread of its own that encodes it; the program never waits
// for the encoder unless the queue is full, and then it waits rather than
// lose a frame.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

// A picture of DAC or attribute indexes drawn into a canvas of another
// size: scaled by the largest whole factors that fit (at least 1), centred,
// cut where it is larger, black around it.
void FitPicture(const uint8_t* pixels, int width, int height, const uint32_t* palette, int canvas_width,
                int canvas_height, std::vector<uint32_t>& canvas);

// Last of the start-ups, so that every other setting has been read: reads
// VPC_RECORD and, when it is set, opens the libraries and the file (a
// failure is one line and status 2 before the program runs).
void RecordStartup();

}  // namespace pc
