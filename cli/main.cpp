// kelix-render: renders scenes with the Kelix module through the reference
// host. See helpText() and the README for the options and the scene format.
#include "cli/controls.h"
#include "cli/frame_pattern.h"
#include "cli/frame_writer.h"
#include "cli/module_locator.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/preset_sheet.h"
#include "cli/render_job.h"
#include "cli/scene_file.h"
#include "cli/stderr_router.h"
#include "cli/stop_requests.h"
#include "refhost/control_catalogue.h"
#include "refhost/host.h"
#include "refhost/image_io.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace kelix::cli;

#ifndef KELIX_RENDER_VERSION
#define KELIX_RENDER_VERSION "unknown"
#endif

constexpr int kExitOk = 0;
constexpr int kExitFrameFailed = 1;
constexpr int kExitBadUsage = 2;

std::string formatSeconds(double s) {
    std::ostringstream out;
    out.precision(s < 10 ? 2 : 0);
    out << std::fixed << s << " s";
    return out.str();
}

std::string effectMilliseconds(double s) {
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << s * 1000.0 << " ms";
    return out.str();
}

// What the module declares, read by setting it up once; its banner is kept
// off the terminal as during a render.
refhost::ControlCatalogue declaredControls() {
    StderrRouter router;
    return refhost::readControlCatalogue(locateModule());
}

// The renderer's version, and the effect's as the module itself gives it:
// its about text's first line and the version word of its property resource.
int printVersion() {
    const std::string path = locateModule();
    refhost::Host host(path);
    std::string about;
    host.about(&about);
    const std::uint32_t v = host.pipl().effectVersion;
    static const char* const kStages[] = {"development", "alpha", "beta", "release"};
    std::printf("kelix-render %s\n", KELIX_RENDER_VERSION);
    std::printf("effect: %s (version %u.%u.%u, %s stage, build %u)\n",
                about.substr(0, about.find('\n')).c_str(), (v >> 19) & 0x7Fu, (v >> 15) & 0xFu,
                (v >> 11) & 0xFu, kStages[(v >> 9) & 0x3u], v & 0x1FFu);
    std::printf("module: %s\n", fs::absolute(path).lexically_normal().string().c_str());
    return kExitOk;
}

int listPresets() {
    for (const std::string& name : presetNames(declaredControls())) {
        std::printf("%s\n", name.c_str());
    }
    return kExitOk;
}

int listControls() {
    const std::vector<std::string> lines = describeControls(declaredControls());
    std::printf("group\tname\tid\tkind\tvalid range\tdefault\n");
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}

OutputRequest requestFor(const Options& o, const std::string& path) {
    OutputRequest r;
    r.path = path;
    r.bitDepth = o.bitDepth;
    r.exrHalf = o.exrHalf;
    r.exrColour = o.exrColour;
    r.streamFormatGiven = o.streamFormat.has_value();
    r.streamFormat = o.streamFormat.value_or(StreamFormat::Rgba);
    r.noOverwrite = o.noOverwrite;
    return r;
}

// The files the scene reads, which no output may replace.
InputFiles inputsOf(const Options& o, const Scene& scene, const std::vector<int>& frames) {
    InputFiles inputs;
    if (!o.scene.empty()) {
        inputs.add(o.scene);
    }
    if (!scene.image.empty() && !scene.imageSequence) {
        inputs.add(scene.image);
    }
    for (int f : scene.imageSequence ? frames : std::vector<int>{}) {
        inputs.add(FramePattern(scene.image).at(f));
    }
    for (const SceneTextLayer& t : scene.textLayers) {
        inputs.add(t.font);
    }
    return inputs;
}

// Frames per second as the ratio the host times frames by.
std::array<int, 2> frameRateRatio(const Scene& scene) {
    const int scale = static_cast<int>(std::lround(scene.frameRate * 1000));
    const int divisor = std::gcd(scale, 1000);
    return {scale / divisor, 1000 / divisor};
}

RenderSetup setupFrom(const Options& o) {
    RenderSetup s;
    s.bitDepth = o.bitDepth;
    s.exrColour = o.exrColour;
    s.downsample = o.downsample;
    s.preset = o.preset;
    s.sets = o.sets;
    return s;
}

// --size, --fps and --duration over the scene's composition.
void applyOverrides(Scene& scene, const Options& o) {
    if (o.size) {
        scene.width = (*o.size)[0];
        scene.height = (*o.size)[1];
    }
    if (o.frameRate) {
        scene.frameRate = *o.frameRate;
    }
    if (o.duration) {
        scene.durationFrames = *o.duration;
    }
}

int presetSheet(const Options& o) {
    const std::string& path = o.presetSheet;
    if (path == "-") {
        throw UsageError("--preset-sheet: name an image file");
    }
    // The scene's layer and values, or one beam across the default frame;
    // each preset under --set, at -d and --downsample (a quarter by default).
    Scene scene = o.scene.empty() ? presetSheetScene() : loadScene(o.scene);
    applyOverrides(scene, o);
    RenderSetup setup = setupFrom(o);
    setup.downsample = o.downsampleGiven ? o.downsample : 4;
    std::vector<int> frames = expandFrames(o.frames);
    if (!frames.empty() && frames.front() >= scene.durationFrames) {
        throw SceneError(scene.file + ": frame " + std::to_string(frames.front()) +
                         " is outside the scene (frames 0 to " +
                         std::to_string(scene.durationFrames - 1) + ")");
    }
    setup.frames = {frames.empty() ? 0 : frames.front()};
    OutputRequest request = requestFor(o, path);
    request.noOverwrite = false;
    FrameOutput out(request, {0}, inputsOf(o, scene, setup.frames));
    std::optional<StderrRouter> router(std::in_place);
    const refhost::Image sheet =
        renderPresetSheet(scene, setup, PresetSheetLayout{}, [&](int i, int n) {
            if (stopRequested() != nullptr) {
                throw FrameError("interrupted (" + std::string(stopRequested()) + ") after " +
                                 std::to_string(i) + " of " + std::to_string(n) + " presets");
            }
            if (!o.quiet) {
                router->progress("preset " + std::to_string(i) + " of " + std::to_string(n));
                router->log("preset " + std::to_string(i) + " of " + std::to_string(n));
            }
        });
    out.prepare();
    {
        const TemporaryFileWatch watch(out.temporaryPath(0));
        out.write(sheet, 0, frameRateRatio(scene), scene.pixelAspect);
    }
    router.reset();
    std::printf("%s\n", fs::absolute(path).string().c_str());
    return kExitOk;
}

int renderScene(const Options& o) {
    const bool defaultRun = o.scene.empty();
    Scene scene = defaultRun ? defaultScene() : loadScene(o.scene);
    applyOverrides(scene, o);

    // Checked against the scene before any frame list is made.
    for (const FrameRange& r : o.frames) {
        if (lastFrameOf(r) >= scene.durationFrames) {
            // The range's first frame past the end.
            const long long d = scene.durationFrames;
            const long long outside =
                r.first >= d ? r.first : r.first + (d - r.first + r.step - 1) / r.step * r.step;
            throw SceneError(scene.file + ": frame " + std::to_string(outside) +
                             " is outside the scene (frames 0 to " +
                             std::to_string(scene.durationFrames - 1) + ")");
        }
    }
    std::vector<int> frames = expandFrames(o.frames);
    if (frames.empty()) {
        // A still by default; the scene's whole duration when it writes a
        // sequence or a stream.
        const bool sequence = o.output == "-" || (!o.output.empty() && isSequencePattern(o.output));
        for (int f = 0; f < (sequence ? scene.durationFrames : 1); ++f) {
            frames.push_back(f);
        }
    }
    std::string output = o.output;
    if (output.empty()) {
        // The scene's name, with nothing in it read as a frame number.
        std::string stem;
        for (char c :
             defaultRun ? std::string("kelix-default") : fs::path(o.scene).stem().string()) {
            stem += c == '%' ? std::string("%%") : c == '#' ? std::string("_") : std::string(1, c);
        }
        output = stem + (frames.size() > 1 ? ".####" : "") + (o.bitDepth == 32 ? ".exr" : ".png");
    }
    if (frames.size() > 1 && output != "-" && !isSequencePattern(output)) {
        throw UsageError("several frames need a frame number in the output name (beam.####.png "
                         "or beam.%04d.png)");
    }
    FrameOutput out(requestFor(o, output), frames, inputsOf(o, scene, frames));

    // Reset before the summary goes to standard output, so that the relay has
    // cleared the progress line first.
    std::optional<StderrRouter> router(std::in_place);
    RenderSetup setup = setupFrom(o);
    setup.frames = frames;
    SceneRenderer renderer(scene, setup);
    out.prepare();

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> written;
    std::size_t skipped = 0;
    auto stopped = [&](std::size_t done) {
        router->clearProgress();
        router->write("kelix-render: interrupted (" + std::string(stopRequested()) + ") after " +
                      std::to_string(done) + " of " + std::to_string(frames.size()) + " frames");
        return kExitFrameFailed;
    };
    auto failed = [&](const std::string& message) {
        router->clearProgress();
        router->write("kelix-render: " + message);
        return kExitFrameFailed;
    };
    auto counted = [&](std::size_t i) {
        return "frame " + std::to_string(frames[i]) + " (" + std::to_string(i + 1) + " of " +
               std::to_string(frames.size()) + ")";
    };
    // A frame's line, once its file is in place (or its stream frame out).
    auto report = [&](const WrittenFrame& w) {
        written.push_back(out.toStream() ? "-" : out.pathOf(w.frame));
        if (o.quiet) {
            return;
        }
        const double elapsed = std::chrono::duration<double>(w.written - start).count();
        const double perFrame = elapsed / double(written.size());
        std::ostringstream line;
        line << "frame " << (w.index + 1) << " of " << frames.size() << " (" << w.frame << "), "
             << static_cast<long>(perFrame * 1000.0 + 0.5) << " ms/frame, "
             << formatSeconds(perFrame * double(frames.size() - w.index - 1)) << " left";
        router->progress(line.str());
        router->log(counted(w.index) + " " +
                    formatSeconds(std::chrono::duration<double>(w.written - w.started).count()) +
                    " (effect " + effectMilliseconds(w.effectSeconds) + ") " +
                    (out.toStream() ? std::string("(standard output)")
                                    : fs::absolute(out.pathOf(w.frame)).string()));
    };
    // A file is written while the next frame renders; a stream in turn. One
    // frame in the writer's hands is enough to keep it busy (it writes a
    // frame in less time than the module renders one, or is the bottleneck
    // anyway), and a stop request then finishes at most that frame and the
    // one rendering.
    std::optional<FrameWriter> writer;
    if (!out.toStream()) {
        writer.emplace(out, frameRateRatio(scene), scene.pixelAspect, 1);
    }
    // Reports the frames written so far (`all`: every frame handed over);
    // the first write that failed, if one did.
    auto settle = [&](bool all) -> std::optional<std::string> {
        if (!writer) {
            return std::nullopt;
        }
        for (const WrittenFrame& w : writer->takeWritten(all)) {
            report(w);
        }
        return writer->failure();
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (stopRequested() != nullptr) {
            if (auto failure = settle(true)) {
                return failed(*failure);
            }
            return stopped(i);
        }
        const int frame = frames[i];
        if (out.skips(frame)) {
            if (auto failure = settle(true)) { // the lines stay in frame order
                return failed(*failure);
            }
            ++skipped; // --no-overwrite: rendered by an earlier run
            if (!o.quiet) {
                router->log(counted(i) + " kept: " + fs::absolute(out.pathOf(frame)).string() +
                            " is there");
            }
            continue;
        }
        const auto frameStart = std::chrono::steady_clock::now();
        try {
            refhost::Image image;
            const refhost::World* world = renderer.renderWorld(frame, image);
            if (writer) {
                FrameToWrite job;
                job.index = i;
                job.frame = frame;
                job.started = frameStart;
                job.effectSeconds = renderer.effectSeconds();
                job.fromWorld = world != nullptr;
                if (world != nullptr) {
                    // The next frame renders into a spare world.
                    job.world = writer->spareWorld();
                    renderer.host().output().swap(job.world);
                } else {
                    job.image = std::move(image);
                }
                writer->submit(std::move(job));
            } else {
                if (world != nullptr) {
                    out.write(*world, frame, frameRateRatio(scene), scene.pixelAspect);
                } else {
                    out.write(std::move(image), frame, frameRateRatio(scene), scene.pixelAspect);
                }
                report({i, frame, frameStart, std::chrono::steady_clock::now(),
                        renderer.effectSeconds()});
            }
        } catch (const FrameError& e) {
            // The frames before it are finished and kept.
            if (auto failure = settle(true)) {
                return failed(*failure);
            }
            return failed(e.what());
        } catch (const refhost::ImageIoError& e) {
            if (auto failure = settle(true)) {
                return failed(*failure);
            }
            return failed(e.what());
        } catch (...) {
            settle(true);
            throw;
        }
        if (auto failure = settle(false)) {
            return failed(*failure);
        }
    }
    if (auto failure = settle(true)) {
        return failed(*failure);
    }
    if (stopRequested() != nullptr) {
        return stopped(frames.size()); // the last frame is written, but the run was cut short
    }
    router.reset();
    const std::string kept =
        skipped == 0 ? "" : " (" + std::to_string(skipped) + " already there, kept)";
    if (out.toStream()) {
        if (!o.quiet) {
            std::fprintf(stderr, "kelix-render: %zu frames to standard output\n", written.size());
        }
    } else if (written.empty()) {
        std::printf("no frames rendered%s\n", kept.c_str());
    } else if (written.size() == 1) {
        std::printf("%s%s\n", fs::absolute(written.front()).string().c_str(), kept.c_str());
    } else {
        std::printf("%zu frames: %s ... %s%s\n", written.size(),
                    fs::absolute(written.front()).string().c_str(),
                    fs::absolute(written.back()).string().c_str(), kept.c_str());
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    installStopHandlers(kExitFrameFailed);
    try {
        const Options o = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (o.help) {
            std::fputs(helpText().c_str(), stdout);
            return kExitOk;
        }
        if (o.version) {
            return printVersion();
        }
        if (o.listPresets) {
            return listPresets();
        }
        if (o.listControls) {
            return listControls();
        }
        if (!o.presetSheet.empty()) {
            return presetSheet(o);
        }
        return renderScene(o);
    } catch (const UsageError& e) {
        std::cerr << "kelix-render: " << e.what() << "\n(kelix-render --help for usage)\n";
        return kExitBadUsage;
    } catch (const SceneError& e) {
        std::cerr << "kelix-render: " << e.what() << "\n";
        return kExitBadUsage;
    } catch (const ControlError& e) {
        std::cerr << "kelix-render: " << e.what() << "\n";
        return kExitBadUsage;
    } catch (const std::exception& e) {
        std::cerr << "kelix-render: " << e.what() << "\n";
        return kExitFrameFailed;
    }
}
