// TRANSITION ONLY (removed when every caller passes its RunOutput): the
// former process-wide forms of the writers, forwarding to one shared
// RunOutput.
#pragma once

#include "io/image_output.h"
#include "io/output_file.h"

// Each forwarder below asks for the run anew, so it follows whatever set_legacy_output last set.
// The pointer is stored without taking ownership: the run must outlive its use here, or be unset
// with nullptr before it ends.
RunOutput& legacy_output();
void set_legacy_output(RunOutput* output);  // the run being made; nullptr: the shared one

inline bool output_wanted(const std::string& path) { return legacy_output().wanted(path); }
inline void set_output_set(OutputSet set) { legacy_output().set_set(set); }
inline WriteFailure first_write_failure() { return legacy_output().first_failure(); }
inline bool writes_failed() { return legacy_output().failed(); }
inline void reset_write_failures() { legacy_output().clear_failure(); }
inline void inject_write_fault(const std::string& name_part, long long after_bytes)
{
    legacy_output().inject_fault(name_part, after_bytes);
}
inline void start_recording_files() { legacy_output().start_recording(); }
inline std::vector<std::string> stop_recording_files() { return legacy_output().stop_recording(); }
inline bool write_text_file(const std::string& path, std::string_view text,
                            WriteMode mode = WriteMode::replace)
{
    // The added RunOutput argument selects the overload that does the work; without it this
    // function would call itself.
    return write_text_file(legacy_output(), path, text, mode);
}
inline bool write_png(const std::string& path, const cv::Mat& image)
{
    return write_png(legacy_output(), path, image);
}
inline bool write_png_in_bands(const std::string& path, int width, int height, int type,
                               const BandPainter& paint, const RowsListener& listen = RowsListener())
{
    return write_png_in_bands(legacy_output(), path, width, height, type, paint, listen);
}
inline bool write_drawing_in_bands(const std::string& path, int width, int height,
                                   const BandDrawing& draw)
{
    return write_drawing_in_bands(legacy_output(), path, width, height, draw);
}
inline void draw_in_background(const std::string& path, std::function<void(cv::Mat& canvas)> draw)
{
    // The run is chosen here, at the call, not when the drawing takes place.
    draw_in_background(legacy_output(), path, std::move(draw));
}
class LegacyTextFile : public TextFile {
public:
    // The run is bound at construction, since TextFile keeps a reference: a later
    // set_legacy_output does not redirect this file, and the run must still exist when the
    // destructor commits.
    explicit LegacyTextFile(std::string path, WriteMode mode = WriteMode::replace)
        : TextFile(legacy_output(), std::move(path), mode) {}
};
