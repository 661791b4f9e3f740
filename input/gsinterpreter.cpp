#include "input/gsinterpreter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include <dlfcn.h>
#include <ghostscript/gdevdsp.h>
#include <ghostscript/gserrors.h>
#include <ghostscript/iapi.h>

#include "input/gsframes.h"
#include "platform/diagnostics.h"
#include "platform/errorsink.h"
#include "platform/gslocator.h"
#include "platform/guarded.h"
#include "platform/text.h"

namespace {

// Grey, 8 bits a pixel, little-endian, rows top first, default row alignment.
constexpr unsigned displayFormat = unsigned{DISPLAY_COLORS_GRAY} | unsigned{DISPLAY_DEPTH_8} |
                                   unsigned{DISPLAY_LITTLEENDIAN} | unsigned{DISPLAY_TOPFIRST};
static_assert(displayFormat == 67586);

// Only the start of the error output can reach the user: reportError keeps 1255 units.
constexpr std::size_t maxErrorOutput = 8192;
// A line of standard output longer than this is judged by its start.
constexpr std::size_t maxOutputLine = 1024;

// The entry points of one loaded library; the names are the library's own.
struct GhostscriptApi
{
    void* module = nullptr;
    PFN_gsapi_revision gsapi_revision = nullptr;
    PFN_gsapi_new_instance gsapi_new_instance = nullptr;
    PFN_gsapi_delete_instance gsapi_delete_instance = nullptr;
    PFN_gsapi_init_with_args gsapi_init_with_args = nullptr;
    PFN_gsapi_run_string gsapi_run_string = nullptr;
    PFN_gsapi_exit gsapi_exit = nullptr;
    PFN_gsapi_set_stdio gsapi_set_stdio = nullptr;
    PFN_gsapi_set_poll gsapi_set_poll = nullptr;
    PFN_gsapi_set_display_callback gsapi_set_display_callback = nullptr;
    void* gsapi_set_visual_tracer = nullptr; // never called; releases since 9.5x lack it
    PFN_gsapi_run_file gsapi_run_file = nullptr;
    PFN_gsapi_remove_control_path gsapi_remove_control_path = nullptr;
    PFN_gsapi_purge_control_paths gsapi_purge_control_paths = nullptr;
};

std::string resolveGhostscriptApi(GhostscriptApi& api,
                                  const std::function<void*(const char*)>& lookup)
{
    api.gsapi_revision = reinterpret_cast<PFN_gsapi_revision>(lookup("gsapi_revision"));
    if (api.gsapi_revision == nullptr) {
        return "Can't find gsapi_revision\n";
    }
    // The record's real size: it holds two pointers and two longs, 32 bytes on a 64-bit system.
    gsapi_revision_t revision{};
    if (api.gsapi_revision(&revision, static_cast<int>(sizeof revision)) != 0) {
        return "Unable to identify Ghostscript DLL revision - it must be newer than needed.\n";
    }
    std::string missing;
    const auto need = [&](const char* name, auto& slot) {
        if (missing.empty()) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(lookup(name));
            if (slot == nullptr) {
                missing = std::string("Can't find ") + name + "\n";
            }
        }
    };
    need("gsapi_new_instance", api.gsapi_new_instance);
    need("gsapi_delete_instance", api.gsapi_delete_instance);
    need("gsapi_set_stdio", api.gsapi_set_stdio);
    // Never called now that a stop kills the helper, but still required: a library is judged
    // as it always was.
    need("gsapi_set_poll", api.gsapi_set_poll);
    need("gsapi_set_display_callback", api.gsapi_set_display_callback);
    need("gsapi_init_with_args", api.gsapi_init_with_args);
    need("gsapi_run_string", api.gsapi_run_string);
    need("gsapi_exit", api.gsapi_exit);
    // The file access controls of 9.50 and later: without them a document could write and
    // delete in the temporary folder, so a library that lacks them is not used.
    need("gsapi_run_file", api.gsapi_run_file);
    need("gsapi_remove_control_path", api.gsapi_remove_control_path);
    need("gsapi_purge_control_paths", api.gsapi_purge_control_paths);
    if (missing.empty()) {
        // Optional: current releases dropped it, and requiring it would refuse every one.
        api.gsapi_set_visual_tracer = lookup("gsapi_set_visual_tracer");
    }
    return missing;
}

void unloadGhostscript(GhostscriptApi& api)
{
    if (api.module != nullptr) {
        dlclose(api.module);
    }
    api = GhostscriptApi{};
}

// The user's message when the library cannot be used (empty: loaded); why, the loader's reason.
std::string loadGhostscript(GhostscriptApi& api, std::string& why)
{
    if (api.module != nullptr) {
        return {};
    }
    if (const auto path = platform::findGhostscriptDll()) {
        // NODELETE: the interpreter and the libraries it pulls in stay mapped after dlclose, so
        // the next render's load is cheap and nothing they registered outlives its code.
        api.module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (api.module == nullptr) {
            const char* text = dlerror();
            why = std::string("Ghostscript: ") + (text != nullptr ? text : "unknown error");
        }
    }
    if (api.module == nullptr) {
        return "Can't load Ghostscript DLL. Please be sure to install Ghostscript";
    }
    std::string error =
        resolveGhostscriptApi(api, [&api](const char* name) { return dlsym(api.module, name); });
    if (!error.empty()) {
        unloadGhostscript(api);
    }
    return error;
}

// How a run takes its first shown page, the page at which the run before stopped.
enum class FirstPage
{
    asShown, // as any other page
    drop,    // a run before delivered it
    expect,  // its size is known: delivered when the frame has it, else reported and skipped
    fit,     // the only page, at a lower resolution: delivered when the frame has the expected
             // size, else the frame's size is kept for the caller to judge
};

// The state of the one running render, reached by the callbacks, which get no context of ours.
struct GhostscriptRun
{
    const PageSink* sink = nullptr;
    std::int32_t nextPage = 1;
    int width = 0;
    int height = 0;
    int raster = 0;
    unsigned format = 0;
    unsigned char* pixels = nullptr;
    // A size was refused since the frame last changed: the page shown next was drawn into the
    // former frame. Or the refused size was that of a page skipped before the first one asked
    // for (-dFirstPage), and the page shown has the frame's size, which brings no size call.
    bool frameRefused = false;
    int refusedWidth = 0;
    int refusedHeight = 0;
    std::int32_t refusedPage = 0; // the run stopped at this page, whose size was refused
    FirstPage firstPage = FirstPage::asShown;
    bool shownAny = false;
    // expect and fit: the first page's size in this run, and how far the frame may be off.
    int expectedWidth = 0;
    int expectedHeight = 0;
    int tolerance = 0;
    // expect and fit: the page's refused size at the full resolution, for the messages.
    int fullWidth = 0;
    int fullHeight = 0;
    int fittedDpi = 0;   // fit: this run's resolution
    bool fitted = false; // fit: the page was delivered
    int foundWidth = 0;  // fit: the frame's size, which was not the expected one
    int foundHeight = 0;
    std::int32_t stopAnswer = 0; // the sink's non-zero answer
    std::string errorOutput;
    std::string outputLine;  // the standard output line being written
    std::string errorReport; // its lines that explain an error
};

std::mutex renderMutex; // one interpreter instance in the process at a time
GhostscriptRun* activeRun = nullptr;

// A document has no business reading the converter's own standard input: it would wait on the
// terminal of the command-line tool. It sees an empty input.
int readInput(void* /*handle*/, char* /*buffer*/, int /*length*/)
{
    return 0;
}

// The interpreter explains an error on its standard output: "Error: /undefined in foo" from
// PostScript, "   **** Error: ..." and "   **** Warning: ..." from the PDF interpreter. The
// stacks it dumps after the first and whatever the document prints are left out.
bool isErrorReport(std::string_view line)
{
    const std::size_t start = std::min(line.find_first_not_of(' '), line.size());
    line.remove_prefix(start);
    return line.starts_with("Error: ") || line.starts_with("****");
}

int writeOutput(void* /*handle*/, const char* text, int length)
{
    platform::guarded("Ghostscript output", [&] {
        GhostscriptRun& run = *activeRun;
        for (const char c : std::string_view(text, length > 0 ? length : 0)) {
            if (c != '\n') {
                if (run.outputLine.size() < maxOutputLine) {
                    run.outputLine += c;
                }
                continue;
            }
            if (isErrorReport(run.outputLine) &&
                run.errorReport.size() + run.outputLine.size() < maxErrorOutput) {
                run.errorReport += run.outputLine;
                run.errorReport += '\n';
            }
            run.outputLine.clear();
        }
        return 0;
    });
    return length;
}

// The interpreter writes a message in many small pieces ("GPL Ghostscript ", "10.00.0", ": "
// ...): they are gathered and shown as one message when the run ends.
int writeError(void* /*handle*/, const char* text, int length)
{
    platform::guarded("Ghostscript error output", [&] {
        std::string& output = activeRun->errorOutput;
        if (length > 0 && output.size() < maxErrorOutput) {
            output.append(text, std::min<std::size_t>(length, maxErrorOutput - output.size()));
        }
        return 0;
    });
    return length;
}

int onDisplayNothing(void* /*handle*/, void* /*device*/)
{
    return 0;
}

int onDisplayPresize(
    void* /*handle*/, void* /*device*/, int width, int height, int /*raster*/, unsigned /*format*/)
{
    GhostscriptRun& run = *activeRun;
    if (static_cast<long long>(width) * height > maxFramePixels) {
        // The interpreter keeps its former frame and draws the page into it; that clipped page
        // is not delivered. Only that one: a later page of the former size brings no new size
        // call, and the PDF interpreter sets every page's size anew, so a further oversized
        // page is refused in its turn.
        run.frameRefused = true;
        run.refusedWidth = width;
        run.refusedHeight = height;
        return gs_error_limitcheck;
    }
    return 0;
}

int onDisplaySize(void* /*handle*/,
                  void* /*device*/,
                  int width,
                  int height,
                  int raster,
                  unsigned format,
                  unsigned char* pixels)
{
    GhostscriptRun& run = *activeRun;
    run.width = width;
    run.height = height;
    run.raster = raster;
    run.format = format;
    run.pixels = pixels;
    run.frameRefused = false;
    return 0;
}

bool frameHasExpectedSize(const GhostscriptRun& run)
{
    return std::abs(run.width - run.expectedWidth) <= run.tolerance &&
           std::abs(run.height - run.expectedHeight) <= run.tolerance;
}

std::int32_t deliverPage(GhostscriptRun& run)
{
    const bool first = !std::exchange(run.shownAny, true);
    const bool refused = std::exchange(run.frameRefused, false);
    const std::int32_t page = run.nextPage++;
    if (run.pixels == nullptr || run.width <= 0 || run.height <= 0) {
        return 0;
    }
    switch (first ? run.firstPage : FirstPage::asShown) {
    case FirstPage::drop:
        return 0;
    case FirstPage::expect:
        if (!frameHasExpectedSize(run)) {
            reportError(u"Page %d is too large to render (%d x %d pixels), skipped\n",
                        page,
                        run.fullWidth,
                        run.fullHeight);
            return 0;
        }
        break;
    case FirstPage::fit:
        if (!frameHasExpectedSize(run)) {
            run.foundWidth = run.width;
            run.foundHeight = run.height;
            return 0;
        }
        run.fitted = true;
        reportError(u"Page %d is too large to render (%d x %d pixels), rendered at %d dpi\n",
                    page,
                    run.fullWidth,
                    run.fullHeight,
                    run.fittedDpi);
        break;
    case FirstPage::asShown:
        if (refused) {
            // The pages before were delivered; this one is judged by a run of its own.
            run.refusedPage = page;
            return 0;
        }
        break;
    }
    return (*run.sink)(page, run.pixels, run.width, run.height, run.raster, 1);
}

int onDisplayPage(void* /*handle*/, void* /*device*/, int /*copies*/, int /*flush*/)
{
    GhostscriptRun& run = *activeRun;
    const std::int32_t answer =
        platform::guarded("Ghostscript page", [&run] { return deliverPage(run); });
    if (answer == 0 && run.refusedPage == 0) {
        return 0;
    }
    // A fatal error is the one code that ends both the PostScript and the PDF interpreter at
    // once; lesser errors let the PDF interpreter carry on with the next page.
    run.stopAnswer = answer;
    return gs_error_Fatal;
}

int onDisplayUpdate(void* /*handle*/, void* /*device*/, int /*x*/, int /*y*/, int /*w*/, int /*h*/)
{
    return 0;
}

display_callback_v2_s displayCallbacks()
{
    display_callback_v2_s table{};
    table.size = sizeof table;
    table.version_major = DISPLAY_VERSION_MAJOR_V2;
    table.version_minor = DISPLAY_VERSION_MINOR_V2;
    table.display_open = onDisplayNothing;
    table.display_preclose = onDisplayNothing;
    table.display_close = onDisplayNothing;
    table.display_presize = onDisplayPresize;
    table.display_size = onDisplaySize;
    table.display_sync = onDisplayNothing;
    table.display_page = onDisplayPage;
    table.display_update = onDisplayUpdate;
    // No memory callbacks: the interpreter allocates the frame itself.
    return table;
}

// The templates under which -dSAFER lets documents read, write, rename and delete in the
// temporary folder, made as the interpreter's initialisation makes them: the first of TMPDIR,
// TEMP and TMP, else both /temp and /tmp, followed by "/*", with its own wildcards escaped. Each
// folder comes as written and in normal form: a template that is not in a list removes nothing.
std::vector<std::string> temporaryFolderTemplates()
{
    std::vector<std::string> folders;
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        if (const char* value = std::getenv(name)) {
            folders.emplace_back(value);
            break;
        }
    }
    if (folders.empty()) {
        folders = {"/temp", "/tmp"};
    }
    std::vector<std::string> templates;
    for (const std::string& folder : folders) {
        for (std::string form :
             {folder, std::filesystem::path(folder).lexically_normal().string()}) {
            while (form.size() > 1 && form.back() == '/') {
                form.pop_back();
            }
            std::string escaped;
            for (const char c : form) {
                if (c == '*' || c == '?' || c == '\\') {
                    escaped += '\\';
                }
                escaped += c;
            }
            templates.push_back(escaped + (escaped.empty() || escaped.ends_with('/') ? "*" : "/*"));
        }
    }
    return templates;
}

// -dSAFER still lets a document write, rename and delete files in the temporary folder and read
// everything there. Once the interpreter is initialised these rights go: no file may be written
// or controlled, and reading keeps the interpreter's own resources and fonts. The file it runs
// is readable through gsapi_run_file's own permission. The scratch files the interpreter makes
// itself still go to the temporary folder: it takes that folder from the process environment,
// which other threads read, and it gives each file a new name and deletes it when it ends.
void limitFileAccess(const GhostscriptApi& api, void* instance)
{
    api.gsapi_purge_control_paths(instance, GS_PERMIT_FILE_WRITING);
    api.gsapi_purge_control_paths(instance, GS_PERMIT_FILE_CONTROL);
    for (const std::string& pattern : temporaryFolderTemplates()) {
        api.gsapi_remove_control_path(instance, GS_PERMIT_FILE_READING, pattern.c_str());
    }
}

int runInterpreter(const GhostscriptApi& api,
                   std::vector<std::string>& args,
                   const std::string& path)
{
    std::vector<char*> argv;
    argv.reserve(args.size());
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    display_callback_v2_s callbacks = displayCallbacks(); // outlives the instance
    void* instance = nullptr;
    int code = api.gsapi_new_instance(&instance, nullptr);
    if (code < 0) {
        return code;
    }
    api.gsapi_set_stdio(instance, readInput, writeOutput, writeError);
    api.gsapi_set_display_callback(instance, reinterpret_cast<display_callback*>(&callbacks));
    // The file runs only after initialisation, which grants the rights limitFileAccess takes.
    code = api.gsapi_init_with_args(instance, static_cast<int>(argv.size()), argv.data());
    if (code == 0) {
        limitFileAccess(api, instance);
        int fileExitCode = 0;
        code = api.gsapi_run_file(instance, path.c_str(), 0, &fileExitCode);
    }
    const int exitCode = api.gsapi_exit(instance);
    if (code == 0 || code == gs_error_Quit) {
        code = exitCode == gs_error_Quit ? 0 : exitCode;
    }
    api.gsapi_delete_instance(instance);
    return code;
}

std::int32_t resultOf(int code)
{
    if (code == 0 || code == gs_error_Quit || code == gs_error_Info) {
        return 0;
    }
    return code == gs_error_Fatal ? 1 : 255;
}

// The interpreter's resolution for a render scale: in double from the single-precision scale,
// 4.1666665f x 72 is 299.99999, so 299. A nonsense scale is held to what the interpreter takes.
int resolutionOf(float renderScale)
{
    double dpi = static_cast<double>(renderScale) * 72.0;
    if (!(dpi >= 1.0)) {
        dpi = 1.0;
    }
    return static_cast<int>(std::min(dpi, 100000.0));
}

// The highest resolution below dpi at which a page of width x height pixels at dpi fits the
// frame bound, with a pixel to spare for rounding either way; 0 when not even 1 dpi does.
int fittedResolution(int dpi, int width, int height)
{
    const auto pixelsAt = [&](int candidate) {
        const double scale = static_cast<double>(candidate) / dpi;
        return (std::ceil(width * scale) + 1) * (std::ceil(height * scale) + 1);
    };
    const double area = static_cast<double>(width) * height;
    int fitted = std::min(
        dpi - 1, static_cast<int>(dpi * std::sqrt(static_cast<double>(maxFramePixels) / area)));
    while (fitted >= 1 && pixelsAt(fitted) > static_cast<double>(maxFramePixels)) {
        --fitted;
    }
    return std::max(fitted, 0);
}

// One run of the interpreter over the pages args name. The sink's or the job's stop, or the
// stop at a refused page, is returned without the interpreter's complaint about it; otherwise
// its messages are shown and its result returned.
std::int32_t runPass(const GhostscriptApi& api,
                     GhostscriptRun& run,
                     std::vector<std::string> args,
                     const std::string& path)
{
    activeRun = &run;
    const int code = runInterpreter(api, args, path);
    activeRun = nullptr;
    if (run.stopAnswer != 0) {
        return run.stopAnswer;
    }
    if (run.refusedPage != 0) {
        return 0;
    }
    // Its explanation goes with its error output, or with a failure it reported nowhere else; a
    // repaired file's notes alone are not worth a message for every page.
    const std::int32_t result = resultOf(code);
    if (result != 0 && (!run.errorOutput.empty() || !run.errorReport.empty())) {
        const std::u16string text = platform::fromUtf8(run.errorReport + run.errorOutput);
        reportError(u"%s", text.c_str());
    } else if (!run.errorOutput.empty()) {
        // The remarks of a run that rendered its pages: a warning, not a failure.
        platform::libraryDiagnostic("Ghostscript", run.errorOutput);
    }
    return result;
}

} // namespace

std::int32_t renderWithGhostscript(const std::string& path,
                                   float renderScale,
                                   std::int32_t firstPage,
                                   std::int32_t lastPage,
                                   const PageSink& sink)
{
    const std::lock_guard lock(renderMutex);
    GhostscriptApi api;
    std::string why;
    const std::string error = loadGhostscript(api, why);
    if (!error.empty()) {
        const std::u16string text = platform::fromUtf8(error);
        return reportErrorWithReason(why, u"%s", text.c_str());
    }
    const int dpi = resolutionOf(renderScale);
    const auto runFrom =
        [&](std::int32_t first, std::int32_t last, int resolution, GhostscriptRun& run) {
            run.sink = &sink;
            run.nextPage = first;
            // The resolution is the one element that starts with "-r".
            auto args = ghostscriptArguments(renderScale, first, last);
            for (auto& arg : args) {
                if (arg.starts_with("-r")) {
                    arg = "-r" + std::to_string(resolution);
                }
            }
            return runPass(api, run, std::move(args), path);
        };
    // The frame's size is known only once the interpreter draws the page, so a page whose size
    // was refused ends the run there. That page is rendered alone at a resolution that fits, and
    // a new run goes on from it. Each run reads the document anew: such pages are rare.
    std::int32_t result = 0;
    GhostscriptRun run;
    result = runFrom(firstPage, lastPage, dpi, run);
    while (result == 0 && run.refusedPage != 0) {
        const std::int32_t page = run.refusedPage;
        GhostscriptRun next;
        next.firstPage = FirstPage::drop;
        next.fullWidth = run.refusedWidth;
        next.fullHeight = run.refusedHeight;
        GhostscriptRun alone;
        alone.firstPage = FirstPage::fit;
        alone.fullWidth = run.refusedWidth;
        alone.fullHeight = run.refusedHeight;
        alone.fittedDpi = fittedResolution(dpi, run.refusedWidth, run.refusedHeight);
        const double scale = static_cast<double>(alone.fittedDpi) / dpi;
        alone.expectedWidth = static_cast<int>(std::lround(run.refusedWidth * scale));
        alone.expectedHeight = static_cast<int>(std::lround(run.refusedHeight * scale));
        alone.tolerance = 2;
        if (alone.fittedDpi != 0) {
            result = runFrom(page, page, alone.fittedDpi, alone);
        }
        if (result != 0) {
            break;
        }
        if (!alone.fitted && alone.foundWidth > 0) {
            // Not the refused size: the page is one that follows skipped pages, and the size
            // refused was theirs. Its own size, from the frame, is rendered in full.
            next.firstPage = FirstPage::expect;
            next.expectedWidth = static_cast<int>(std::lround(alone.foundWidth / scale));
            next.expectedHeight = static_cast<int>(std::lround(alone.foundHeight / scale));
            next.tolerance = static_cast<int>(std::ceil(1 / scale)) + 1;
        } else if (!alone.fitted) {
            reportError(u"Page %d is too large to render (%d x %d pixels), skipped\n",
                        page,
                        run.refusedWidth,
                        run.refusedHeight);
        }
        if (next.firstPage == FirstPage::drop && page == lastPage) {
            break;
        }
        run = std::move(next);
        result = runFrom(page, lastPage, dpi, run);
    }
    unloadGhostscript(api);
    return result;
}

std::int32_t extractTextWithGhostscript(const std::string& path,
                                        float renderScale,
                                        std::int32_t firstPage,
                                        std::int32_t lastPage)
{
    const std::lock_guard lock(renderMutex);
    GhostscriptApi api;
    std::string why;
    const std::string error = loadGhostscript(api, why);
    if (!error.empty()) {
        const std::u16string text = platform::fromUtf8(error);
        return reportErrorWithReason(why, u"%s", text.c_str());
    }
    GhostscriptRun run;
    const std::int32_t result =
        runPass(api, run, ghostscriptTextArguments(renderScale, firstPage, lastPage), path);
    unloadGhostscript(api);
    return result;
}

std::vector<std::string>
ghostscriptTextArguments(float renderScale, std::int32_t firstPage, std::int32_t lastPage)
{
    // The render's page selection, size and resolution, so that the boxes are its pixels. The
    // device writes to descriptor 1 itself, past the interpreter's output callback, and needs
    // no file permission for it.
    std::vector<std::string> args;
    for (std::string& arg : ghostscriptArguments(renderScale, firstPage, lastPage)) {
        if (arg == "-sDEVICE=display") {
            args.insert(args.end(), {"-sDEVICE=txtwrite", "-dTextFormat=0", "-sOutputFile=-"});
        } else if (!arg.starts_with("-dDisplayFormat=") && !arg.ends_with("AlphaBits=4")) {
            args.push_back(std::move(arg));
        }
    }
    return args;
}

std::vector<std::string>
ghostscriptArguments(float renderScale, std::int32_t firstPage, std::int32_t lastPage)
{
    // The interpreter takes element 0 as its program name.
    std::vector<std::string> args{"-q",
                                  "-dBATCH",
                                  "-dSAFER",
                                  "-dNOPAUSE",
                                  "-dMaxBitmap=200000000",
                                  "-sDEVICE=display",
                                  "-dTextAlphaBits=4",
                                  "-dGraphicsAlphaBits=4",
                                  "-dAlignToPixels=0",
                                  "-dGridFitTT=3",
                                  "-dUseCropBox"};
    args.push_back("-r" + std::to_string(resolutionOf(renderScale)));
    if (firstPage != 1) {
        args.push_back("-dFirstPage=" + std::to_string(firstPage));
    }
    if (lastPage != -1) {
        args.push_back("-dLastPage=" + std::to_string(lastPage));
    }
    args.push_back("-dDisplayFormat=" + std::to_string(displayFormat));
    return args;
}

std::string checkGhostscriptApi(const std::function<void*(const char* name)>& lookup)
{
    GhostscriptApi api;
    return resolveGhostscriptApi(api, lookup);
}
