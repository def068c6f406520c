/*
 * Loads a shared module once per process and forwards image reading and PNG encoding to two
 * functions found in it. Each public function goes through codecs(), so whichever is called first
 * does the loading. Afterwards the two function pointers are both set or both null, and a failed
 * load is not tried again.
 */
#include "io/opencv_codecs.h"

#include "io/codecs_module.h"
#include "io/platform.h"

#include <dlfcn.h>

#include <mutex>

namespace {

struct Codecs {
    CodecsRead read = nullptr;
    CodecsEncodePng encode_png = nullptr;
    std::string problem;
};

// The module is looked for where it is installed beside the program, then
// where the build put it; never on a search path, so the environment cannot
// change what is loaded.
const Codecs& codecs()
{
    static Codecs loaded;
    static std::once_flag once;
    // Threads that arrive during the first load wait here, so none sees a half-filled record.
    std::call_once(once, [] {
        std::vector<std::string> candidates;
        const std::string beside = executable_directory();
        if (!beside.empty())
            candidates.push_back(beside + codecs_module_folder + codecs_module_name);
#ifdef OMBRILA_CODECS_BUILD_PATH
        candidates.push_back(OMBRILA_CODECS_BUILD_PATH);
#endif
        for (const std::string& path : candidates) {
            if (!path_exists(path))
                continue;
            void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                const char* why = dlerror();
                loaded.problem = path + ": " + (why != nullptr ? why : "cannot be loaded");
                // A candidate that exists but cannot be loaded ends the search, which keeps its
                // cause from being replaced by the "not installed" message below.
                return;
            }
            loaded.read = reinterpret_cast<CodecsRead>(dlsym(module, "ombrila_codecs_read"));
            loaded.encode_png = reinterpret_cast<CodecsEncodePng>(dlsym(module, "ombrila_codecs_encode_png"));
            if (loaded.read == nullptr || loaded.encode_png == nullptr) {
                // Drops a pointer that was found alone; this has to precede the message, which it
                // would erase.
                loaded = Codecs();
                loaded.problem = path + ": not the codecs module of this program";
            }
            return;
        }
        loaded.problem = std::string("the codecs module ") + codecs_module_name + " is not installed beside " +
                         (beside.empty() ? std::string("the program") : beside);
    });
    return loaded;
}

} // namespace

cv::Mat codecs_read(const std::string& path, int flags)
{
    cv::Mat picture;
    if (codecs().read != nullptr && !codecs().read(path.c_str(), flags, &picture))
        picture.release();
    return picture;
}

bool codecs_encode_png(const cv::Mat& image, std::vector<unsigned char>& bytes)
{
    return codecs().encode_png != nullptr && codecs().encode_png(&image, &bytes);
}

std::string codecs_problem()
{
    return codecs().problem;
}
