// kelix-render end to end: the examples at each depth, read back and checked,
// and the bad-input cases with their exit status and no file left behind.
#include "cli/colour.h"
#include "cli/options.h"
#include "cli/render_job.h"
#include "refhost/image_io.h"
#include "refhost/text_outlines.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace kelix::cli {
namespace {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;
    std::string err;
};

// The renderer under test: this build's, or the command in KELIX_RENDER
// (the Windows build's tests run these cases against kelix-render.exe under
// wine that way).
std::string renderer() {
    const char* other = std::getenv("KELIX_RENDER");
    return other != nullptr && other[0] != '\0' ? other : KELIX_RENDER_PATH;
}

// Runs kelix-render with the arguments; standard error is captured. A run
// still going after `seconds` is killed (and reported as status -1).
RunResult runRender(const std::vector<std::string>& args, const fs::path& dir, int seconds = 120) {
    const fs::path errFile = dir / "stderr.txt";
    const fs::path statusFile = dir / "status.txt";
    // Standard error through a pipe, read to its end: the renderer's relay
    // process may still be passing on a dying renderer's last words after
    // the renderer itself is gone.
    std::string cmd = std::string("cd '") + dir.string() + "' && { timeout -s KILL " +
                      std::to_string(seconds) + " '" + renderer() + "'";
    for (const std::string& a : args) {
        cmd += " '" + a + "'";
    }
    cmd += " 2>&1 > /dev/null; echo $? > '" + statusFile.string() + "'; } | cat > '" +
           errFile.string() + "'";
    RunResult r;
    const int raw = std::system(cmd.c_str());
    r.status = -1;
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) {
        std::ifstream status(statusFile);
        status >> r.status;
    }
    std::ifstream in(errFile);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(errFile);
    fs::remove(statusFile);
    return r;
}

struct RenderCli : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kelix_cli_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string example(const char* name) const {
        return std::string(KELIX_EXAMPLES_DIR) + "/" + name;
    }
    int fileCount() const {
        return int(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};

float luminance(const refhost::Image& img, int x, int y) {
    const float* p = img.pixel(x, y);
    return p[0] * (0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]);
}

TEST_F(RenderCli, DefaultRunWritesTheDefaultBeam) {
    const RunResult r = runRender({}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const refhost::Image img = refhost::readImage((dir / "kelix-default.png").string());
    ASSERT_EQ(img.width, 1920);
    ASSERT_EQ(img.height, 1080);
    // The default beam runs from 85 % to 15 % of the height at the centre.
    EXPECT_GT(luminance(img, 960, 540), 0.8f);
    EXPECT_LT(luminance(img, 50, 50), 0.02f);
    EXPECT_EQ(img.pixel(50, 50)[0], 1.0f); // "Black" composite: opaque
}

// Every example at every depth: the file reads back at the scene's size, no
// pixel is left unwritten and the depths agree within their quantisation.
TEST_F(RenderCli, ExamplesRenderAtEachDepth) {
    for (const char* name :
         {"default.json", "motion_blur.json", "mask.json", "text.json", "plate_add.json"}) {
        SCOPED_TRACE(name);
        const Scene scene = loadScene(example(name));
        std::vector<refhost::Image> depths;
        for (int depth : {8, 16, 32}) {
            RenderSetup setup;
            setup.bitDepth = depth;
            setup.sentinelFill = true;
            SceneRenderer renderer(scene, setup);
            depths.push_back(renderer.render(scene.durationFrames / 2));
            const refhost::World& out = renderer.host().output();
            int unwritten = 0;
            for (int y = 0; y < out.height(); ++y) {
                for (int x = 0; x < out.width(); ++x) {
                    for (int c = 0; c < 4; ++c) {
                        unwritten += out.isSentinel(x, y, c) ? 1 : 0;
                    }
                }
            }
            if (depth != 8) { // at 8 bits every value is a possible output
                EXPECT_EQ(unwritten, 0) << depth;
            }
        }
        const refhost::Image& a = depths[0];
        for (std::size_t d = 1; d < depths.size(); ++d) {
            ASSERT_EQ(depths[d].argb.size(), a.argb.size());
            float worst = 0.0f;
            for (std::size_t i = 0; i < a.argb.size(); ++i) {
                worst = std::max(worst, std::fabs(std::min(depths[d].argb[i], 1.0f) - a.argb[i]));
            }
            // 8-bit truncation, plus the input plate quantised at 8 bits.
            EXPECT_LE(worst, 2.5f / 255.0f) << "depth index " << d;
        }
    }
}

// A long sequence runs in bounded memory: what the host records of each
// frame (suite events, callbacks, checkouts, UI changes) does not pile up.
TEST_F(RenderCli, HostRecordsDoNotGrowWithTheFrameCount) {
    const Scene scene = loadScene(example("text.json"));
    RenderSetup setup;
    setup.downsample = 4;
    SceneRenderer renderer(scene, setup);
    refhost::Host& h = renderer.host();
    auto recorded = [&] {
        const refhost::HostLog& log = h.log;
        return log.suiteEvents.size() + log.callbacks.size() + log.layerCheckouts.size() +
               log.paramCheckouts.size() + log.paramChanges.size() + log.uiEvents.size();
    };
    renderer.render(0);
    const std::size_t afterOne = recorded();
    for (int f = 1; f < 6; ++f) {
        renderer.render(f);
    }
    EXPECT_LE(recorded(), afterOne);
}

TEST_F(RenderCli, FilesOfEachFormatAndSequences) {
    RunResult r = runRender(
        {example("motion_blur.json"), "-o", "blur.##.png", "--frames", "3-5", "-d", "16"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"blur.03.png", "blur.04.png", "blur.05.png"}) {
        EXPECT_EQ(refhost::readImage((dir / f).string()).width, 1920) << f;
    }
    // The effect's own float values, as the display-referred EXR holds them.
    r = runRender({example("text.json"), "-o", "text.exr", "-d", "32", "--downsample", "half",
                   "--exr-display"},
                  dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const refhost::Image text = refhost::readImage((dir / "text.exr").string());
    EXPECT_EQ(text.width, 960);
    // The beam follows the glyph outlines: the left stem of "K" at x ~ 433 (full resolution).
    float brightest = 0.0f;
    for (int x = 200; x < 240; ++x) {
        brightest = std::max(brightest, luminance(text, x, 270));
    }
    EXPECT_GT(brightest, 0.5f);
    EXPECT_EQ(fileCount(), 4);
}

TEST_F(RenderCli, BadInputExitsWithTwoAndWritesNothing) {
    const fs::path scene = dir / "scene.json";
    auto write = [&](const std::string& text) {
        std::ofstream(scene) << text;
    };
    struct Case {
        std::string json;
        std::vector<std::string> extra;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"{\n \"composition\": {\"width\": 10,,}\n}", {}, "scene.json:2: malformed JSON"},
        {R"({"composition": {"widht": 10}})", {}, "composition.widht: unknown key"},
        {R"({"controls": {"Core Sise": 3}})", {}, "unknown control \"Core Sise\""},
        {R"({"controls": {"Random Seed": 3}})", {}, "ambiguous control name \"Random Seed\""},
        {R"({"controls": {"Core Size": 300}})", {}, "valid range 0 to 200"},
        {R"({"controls": {"Core Size": {"keys": [{"frame": -2, "value": 3}]}}})",
         {},
         "negative time"},
        {R"({"layer": {"image": "missing.png"}})", {}, "missing.png"},
        {R"({"layer": {"image": "scene.json"}})", {}, "not a PNG or OpenEXR image"},
        {R"({"textLayers": [{"text": "A", "font": "/no/such/font.ttf"}]})",
         {},
         "/no/such/font.ttf"},
        // A missing output folder is made; one under a file cannot be.
        {"{}", {"-o", "scene.json/sub/out.png"}, "cannot be made in"},
        {"{}", {"-o", "sub/"}, "--output: sub/ is a folder"},
        {"{}", {"-o", "scene.json"}, "must end in .png or .exr"},
        {"{}", {"-o", "-", "-n"}, "--no-overwrite"},
        {"{}", {"-o", "x.png", "--format", "rgba"}, "--format: only for a stream"},
        {"{}", {"-o", "-", "--format", "rgb"}, "--format: unknown stream format \"rgb\""},
        {"{}", {"--exr-colour", "lin"}, "--exr-colour: unknown colour mode \"lin\""},
        {R"({"composition": {"duration": 10}})",
         {"--frames", "5-12", "-o", "f.#.png"},
         "frame 10 is outside"},
        {"{}", {"--set", "Core Size=-1"}, "valid range"},
        {"{}", {"--preset", "Lasers"}, "--preset: unknown preset"},
        {"{}", {"--set", "Core Sise=3"}, "--set Core Sise: unknown control"},
        {"{}", {"-d", "12"}, "bit depth"},
        {"{}", {"-f", "0-23x0"}, "--frames: bad frame range \"0-23x0\": a step of 0"},
        {"{}", {"-o", "f.%q.png"}, "--output: bad frame number \"%q\""},
        {"{}", {"--size", "0x1080"}, "--size: bad size"},
        {"{}", {"--size", "40000x100"}, "--size: bad size"},
        {"{}", {"--fps", "0"}, "--fps: bad frame rate"},
        {"{}", {"--duration", "0"}, "--duration: bad duration"},
        {"{}", {"--duration", "5", "-f", "0-9x3", "-o", "f.#.png"}, "frame 6 is outside"},
        {"{}", {"--set", "Core Type=99999999999999999999"}, "\"Customize Core/Core Type\" takes"},
        {R"({"composition": {"width": 1e400}})", {}, "composition.width: number overflow"},
    };
    for (const Case& c : cases) {
        write(c.json);
        std::vector<std::string> args = {scene.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = runRender(args, dir);
        EXPECT_EQ(r.status, 2) << c.json << "\n" << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(fileCount(), 1) << "left a file: " << c.json; // only the scene
    }
}

// Runs each scene of the table (an empty one: the file `name` itself as
// the scene) and expects exit status 2 within a few seconds, a message
// holding the text given, and no output.
void expectRefused(const fs::path& dir, const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [json, expected] : cases) {
        const std::string scene = json.empty() ? name : "scene.json";
        if (!json.empty()) {
            std::ofstream(dir / scene) << json;
        }
        const RunResult r = runRender({(dir / scene).string(), "-o", "out.png"}, dir, 20);
        EXPECT_EQ(r.status, 2) << json << "\n" << r.err;
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

// Inputs that used to crash or ask for gigabytes: a 65-byte PNG declaring
// 65536 x 65536; JSON nested 100,000 deep. Each is refused quickly, with exit
// status 2.
TEST_F(RenderCli, HostileInputsAreRefusedQuickly) {
    // IHDR 65536 x 65536 RGBA, an empty IDAT, IEND.
    const unsigned char huge[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00,
                                  0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                  0x00, 0x00, 0x08, 0x06, 0x00, 0x00, 0x00, 0x6c, 0x84, 0x30, 0xe3,
                                  0x00, 0x00, 0x00, 0x08, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x03,
                                  0x00, 0x00, 0x00, 0x00, 0x01, 0x48, 0x06, 0x89, 0xd2, 0x00, 0x00,
                                  0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::ofstream(dir / "huge.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(huge), sizeof huge);
    std::ofstream(dir / "deep.json")
        << "{\"x\": " << std::string(100000, '[') << std::string(100000, ']') << "}";
    expectRefused(dir, "deep.json",
                  {{R"({"layer": {"image": "huge.png"}})", "the image is 65536 x 65536, more than"},
                   {"", "x[0][0]"}});
}

// A FIFO named as the scene, the plate or the font used to hang the renderer
// in its first read; it is refused without being opened. (POSIX only: Windows
// has no FIFOs in its file system.)
TEST_F(RenderCli, FifosAreRefusedUnopened) {
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    expectRefused(dir, "pipe",
                  {{"", "pipe: the scene is not a regular file"},
                   {R"({"layer": {"image": "pipe"}})",
                    "layer.image: " + (dir / "pipe").string() + " is not a regular file"},
                   {R"({"textLayers": [{"text": "A", "font": "pipe"}]})", "textLayers[0].font"}});
}

// Frames go where the user says, as other tools put them: a missing folder
// is made (after every check passed), inputs are never written over, frames
// that are there are kept with --no-overwrite, and a name as long as the
// folder allows still works (the temporary name is short).
TEST_F(RenderCli, OutputFoldersInputsAndExistingFrames) {
    RunResult r = runRender({"-o", "out/deeper/still.png", "--downsample", "quarter"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "out/deeper/still.png"));

    fs::copy_file(example("plate.png"), dir / "plate.png");
    std::ofstream(dir / "scene.json") << R"({"layer": {"image": "plate.png"},
        "textLayers": [{"text": "A", "font": "font.ttf"}]})";
    fs::copy_file(refhost::kDefaultFontFile, dir / "font.ttf");
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    fs::copy_file(dir / "plate.png", dir / "real/plate2.png");
    const auto plateBefore = fs::file_size(dir / "plate.png");
    const std::vector<std::string> inputs = {"plate.png", "./plate.png",
                                             (dir / "plate.png").string(), "link/../plate.png"};
    for (const std::string& output : inputs) {
        r = runRender({"scene.json", "-o", output}, dir);
        EXPECT_EQ(r.status, 2) << output << "\n" << r.err;
        EXPECT_NE(r.err.find("is one of the scene's input files"), std::string::npos) << r.err;
    }
    EXPECT_EQ(fs::file_size(dir / "plate.png"), plateBefore);

    // --no-overwrite keeps what is there; the rest is rendered.
    std::ofstream(dir / "seq.0001.png") << "kept";
    r = runRender({"-n", "--duration", "3", "--downsample", "quarter", "-o", "seq.####.png"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream kept(dir / "seq.0001.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    EXPECT_NO_THROW(refhost::readImage((dir / "seq.0000.png").string()));
    EXPECT_NO_THROW(refhost::readImage((dir / "seq.0002.png").string()));

    const std::string longName = std::string(250, 'n') + ".png"; // 254 characters
    r = runRender({"-o", longName, "--downsample", "quarter"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / longName));
    fs::create_directory(dir / "taken.png");
    r = runRender({"-o", "taken.png"}, dir, 20);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("taken.png is a folder"), std::string::npos) << r.err;
}

// Runs a shell command line in `dir`; its exit status.
int shell(const std::string& line, const fs::path& dir) {
    const std::string cmd = "cd '" + dir.string() + "' && (" + line + ") 2> stderr.txt";
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Every example --help and the README show runs as written, from a folder
// holding the examples (at a quarter of the size, to be quick: the point is
// that each command line is accepted and renders).
TEST_F(RenderCli, EveryHelpAndReadmeExampleWorks) {
    fs::create_directory_symlink(KELIX_EXAMPLES_DIR, dir / "examples");
    std::vector<std::string> commands;
    std::istringstream help(helpText());
    std::string line;
    bool examples = false;
    while (std::getline(help, line)) {
        examples = examples || line == "Examples:";
        if (examples && line.rfind("  kelix-render", 0) == 0) {
            commands.push_back(line.substr(2, line.find("   ", 2) - 2)); // without the remark
        }
    }
    const std::size_t fromHelp = commands.size();
    std::ifstream readme(std::string(KELIX_SOURCE_DIR) + "/README.md");
    while (std::getline(readme, line)) {
        if (line.rfind("build/cli/kelix-render", 0) != 0) {
            continue;
        }
        while (!line.empty() && line.back() == '\\') { // continued on the next line
            std::string next;
            std::getline(readme, next);
            line = line.substr(0, line.size() - 1) + next;
        }
        commands.push_back(line.substr(10, line.find("  #") - 10)); // without build/cli/
    }
    EXPECT_GE(fromHelp, 10u);
    EXPECT_GE(commands.size() - fromHelp, 8u);
    std::set<std::string> ran;
    for (std::string command : commands) {
        command.erase(command.find_last_not_of(' ') + 1);
        if (!ran.insert(command).second) {
            continue; // shown in both
        }
        command.replace(0, 12, std::string("'") + KELIX_RENDER_PATH + "'");
        const std::size_t pipe = command.find(" |");
        const std::string quarter = " --downsample quarter -q";
        if (pipe != std::string::npos) {
            command.insert(pipe, quarter);
            command.replace(command.find("1920x1080"), 9, "480x270");
            command.replace(command.find("ffmpeg"), 6, "ffmpeg -y -loglevel error -nostdin");
        } else if (command.find("--list-") == std::string::npos) {
            command += quarter;
        }
        EXPECT_EQ(shell(command + " > /dev/null", dir), 0) << command;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "out/blur.0023.png"));
    EXPECT_TRUE(fs::is_regular_file(dir / "out/arc.0047.png"));
    EXPECT_TRUE(fs::is_regular_file(dir / "beam.mp4"));
}

// Frames to standard output, for a video encoder: the README's ffmpeg
// command makes a video; raw 8 and 16-bit frames carry exactly the samples of
// the PNGs written directly; a YUV4MPEG2 stream describes itself.
TEST_F(RenderCli, FramesStreamIntoFfmpeg) {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no ffmpeg (scripts/setup.sh installs it)";
    }
    const std::string render = std::string("'") + KELIX_RENDER_PATH + "' '" +
                               example("default.json") + "' --downsample quarter -q";
    const std::string ffmpeg = "ffmpeg -hide_banner -loglevel error -nostdin -y";
    ASSERT_EQ(shell(render + " --duration 5 -o - | " + ffmpeg + // the whole scene by default
                        " -f rawvideo -pix_fmt rgba -s 480x270 -r 30 -i - beam.mp4",
                    dir),
              0);
    ASSERT_EQ(shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of "
                    "csv=p=0 beam.mp4 > frames.txt",
                    dir),
              0);
    std::ifstream frames(dir / "frames.txt");
    int count = 0;
    frames >> count;
    EXPECT_EQ(count, 5);

    for (const auto& [depth, pixelFormat] : {std::pair{8, "rgba"}, std::pair{16, "rgba64le"}}) {
        SCOPED_TRACE(depth);
        const std::string d = " -d " + std::to_string(depth);
        ASSERT_EQ(shell(render + d + " -f 3-5 -o - | " + ffmpeg + " -f rawvideo -pix_fmt " +
                            pixelFormat + " -s 480x270 -i - -f image2 piped.%d.png",
                        dir),
                  0);
        ASSERT_EQ(shell(render + d + " -f 3-5 -o own.%d.png > /dev/null", dir), 0);
        for (int i = 0; i < 3; ++i) {
            const refhost::Image piped =
                refhost::readImage((dir / ("piped." + std::to_string(i + 1) + ".png")).string());
            const refhost::Image own =
                refhost::readImage((dir / ("own." + std::to_string(i + 3) + ".png")).string());
            EXPECT_EQ(piped.argb, own.argb) << "frame " << i + 3;
        }
    }

    ASSERT_EQ(shell(render + " -f 0-3 -o - --format y4m | ffprobe -v error -count_frames "
                             "-show_entries stream=width,height,r_frame_rate,nb_read_frames -of "
                             "csv=p=0 - > y4m.txt",
                    dir),
              0);
    std::ifstream y4m(dir / "y4m.txt");
    std::string line;
    std::getline(y4m, line);
    EXPECT_EQ(line, "480,270,30/1,4");
}

// Writes premultiplied ARGB planes as a float EXR, as a compositing package
// would (so a pixel may have colour and alpha 0).
void writeExrPlate(const fs::path& path, int w, int h, const std::vector<float> (&planes)[4]) {
    Imf::Header header(w, h);
    const char* names[4] = {"A", "R", "G", "B"};
    Imf::FrameBuffer fb;
    for (int c = 0; c < 4; ++c) {
        header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
        fb.insert(names[c], Imf::Slice(Imf::FLOAT, (char*)planes[c].data(), sizeof(float),
                                       sizeof(float) * w));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(fb);
    file.writePixels(h);
}

// Reads an EXR's premultiplied planes and its header.
struct ExrFile {
    std::vector<float> planes[4];
    float pixelAspect = 0;
    const Imf::Chromaticities* chromaticities = nullptr;
    Imf::Chromaticities chroma;
};
ExrFile readExrFile(const fs::path& path) {
    Imf::InputFile file(path.c_str());
    const Imath::Box2i dw = file.header().dataWindow();
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    ExrFile out;
    out.pixelAspect = file.header().pixelAspectRatio();
    if (Imf::hasChromaticities(file.header())) {
        out.chroma = Imf::chromaticities(file.header());
        out.chromaticities = &out.chroma;
    }
    const char* names[4] = {"A", "R", "G", "B"};
    Imf::FrameBuffer fb;
    for (int c = 0; c < 4; ++c) {
        out.planes[c].resize(std::size_t(w) * h);
        fb.insert(names[c], Imf::Slice(Imf::FLOAT, (char*)out.planes[c].data(), sizeof(float),
                                       sizeof(float) * w));
    }
    file.setFrameBuffer(fb);
    file.readPixels(dw.min.y, dw.max.y);
    return out;
}

// The colour conventions: PNG tagged sRGB; EXR scene-linear (the exact sRGB
// curve, extended above 1) with Rec.709 primaries, D65 and the pixel aspect in
// its header, or display-referred with --exr-display; an EXR plate read and
// written again unchanged (the effect passing its input through) within 1e-6,
// light with alpha 0 included.
TEST_F(RenderCli, ColourConventionsOfTheFiles) {
    std::ofstream(dir / "wide.json") << R"({"composition": {"width": 480, "height": 270,
        "pixelAspect": [4, 3]}, "controls": {"Glow Intensity": "300%"}})";
    ASSERT_EQ(runRender({"wide.json", "-o", "beam.png"}, dir).status, 0);
    std::ifstream png(dir / "beam.png", std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(png), {});
    EXPECT_NE(bytes.find("sRGB"), std::string::npos);

    ASSERT_EQ(runRender({"wide.json", "-d", "32", "-o", "linear.exr"}, dir).status, 0);
    ASSERT_EQ(
        runRender({"wide.json", "-d", "32", "-o", "display.exr", "--exr-display"}, dir).status, 0);
    const ExrFile linear = readExrFile(dir / "linear.exr");
    const ExrFile display = readExrFile(dir / "display.exr");
    EXPECT_FLOAT_EQ(linear.pixelAspect, 4.0f / 3.0f);
    ASSERT_NE(linear.chromaticities, nullptr);
    EXPECT_FLOAT_EQ(linear.chromaticities->red.x, 0.64f);
    EXPECT_FLOAT_EQ(linear.chromaticities->green.y, 0.6f);
    EXPECT_FLOAT_EQ(linear.chromaticities->white.x, 0.3127f);
    int aboveWhite = 0;
    for (std::size_t i = 0; i < linear.planes[0].size(); ++i) {
        const float a = display.planes[0][i];
        ASSERT_EQ(linear.planes[0][i], a);
        for (int c = 1; c < 4; ++c) {
            const double straight = a > 0 ? display.planes[c][i] / a : 0.0;
            const double expected = srgbToLinear(straight) * a;
            ASSERT_NEAR(linear.planes[c][i], expected, 1e-6 * std::max(1.0, std::fabs(expected)))
                << i;
            aboveWhite += straight > 1.0 ? 1 : 0;
        }
    }
    EXPECT_GT(aboveWhite, 0); // light brighter than white is kept, through the extended curve

    // A plate with light above white, partial alpha, and light with alpha 0.
    const int w = 64, h = 32;
    std::vector<float> planes[4];
    for (auto& p : planes) {
        p.resize(w * h);
    }
    for (int i = 0; i < w * h; ++i) {
        const float a = i % 3 == 0 ? 0.0f : float(i % 7) / 6.0f;
        planes[0][i] = a;
        for (int c = 1; c < 4; ++c) {
            planes[c][i] =
                (i % 5 == 0 && a == 0.0f) ? 0.0f : float((i * c) % 97) / 24.0f * (a > 0 ? a : 1.0f);
        }
    }
    writeExrPlate(dir / "plate.exr", w, h, planes);
    std::ofstream(dir / "pass.json") << R"({"composition": {"width": 64, "height": 32},
        "layer": {"image": "plate.exr"},
        "controls": {"Composite Settings": "Add", "Core Size": 0}})";
    ASSERT_EQ(runRender({"pass.json", "-d", "32", "-o", "back.exr"}, dir).status, 0);
    const ExrFile back = readExrFile(dir / "back.exr");
    int light = 0;
    for (int i = 0; i < w * h; ++i) {
        for (int c = 0; c < 4; ++c) {
            ASSERT_NEAR(back.planes[c][i], planes[c][i], 1e-6 * std::max(1.0f, planes[c][i]))
                << "pixel " << i << " channel " << c;
        }
        light += planes[0][i] == 0 && planes[1][i] > 0 ? 1 : 0;
    }
    EXPECT_GT(light, 100);
}

refhost::Image solidImage(int w, int h, std::array<float, 4> argb) {
    refhost::Image img;
    img.width = w;
    img.height = h;
    for (int i = 0; i < w * h; ++i) {
        img.argb.insert(img.argb.end(), argb.begin(), argb.end());
    }
    return img;
}

// At a reduced resolution the plate is box-filtered: each pixel the average
// of those it covers (colour weighted by alpha), not the nearest one.
TEST_F(RenderCli, DownsampledPlatesAreBoxFiltered) {
    // A 1-pixel checkerboard, 5 x 3 so that the last column and row are partial
    // blocks; and a block of one opaque red pixel among transparent ones.
    refhost::Image plate = solidImage(5, 3, {1, 0, 0, 0});
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            const float v = (x + y) % 2 == 0 ? 1.0f : 0.0f;
            float* px = plate.pixel(x, y);
            px[1] = px[2] = px[3] = v;
        }
    }
    for (int x : {0, 1}) {
        plate.pixel(x, 2)[0] = 0.0f; // bottom-left block: transparent...
    }
    *plate.pixel(0, 2) = 1.0f; // ...but for one opaque pixel
    plate.pixel(0, 2)[1] = 1.0f;
    plate.pixel(0, 2)[2] = plate.pixel(0, 2)[3] = 0.0f;
    refhost::writeImage(plate, (dir / "checker.exr").string(), refhost::ImageFormat::ExrFloat);
    std::ofstream(dir / "pass.json") << R"({"composition": {"width": 5, "height": 3},
        "layer": {"image": "checker.exr"},
        "controls": {"Composite Settings": "Add", "Core Size": 0}})";
    RenderSetup setup;
    setup.bitDepth = 32;
    setup.downsample = 2;
    setup.exrColour = ExrColour::Display;
    SceneRenderer renderer(loadScene((dir / "pass.json").string()), setup);
    const refhost::Image out = renderer.render(0);
    ASSERT_EQ(out.width, 3);
    ASSERT_EQ(out.height, 2);
    const float* grey = out.pixel(0, 0);
    EXPECT_FLOAT_EQ(grey[0], 1.0f);
    EXPECT_FLOAT_EQ(grey[1], 0.5f);
    EXPECT_FLOAT_EQ(out.pixel(2, 0)[1], 0.5f); // the last column: pixels 4 of rows 0 and 1
    const float* corner = out.pixel(0, 1);     // the block of row 2 alone: one red, one clear
    EXPECT_FLOAT_EQ(corner[0], 0.5f);
    EXPECT_FLOAT_EQ(corner[1], 1.0f);
    EXPECT_FLOAT_EQ(corner[2], 0.0f);
}

// "image": "plate.####.png" is a sequence: frame f shows plate f; a frame
// without its file is found before anything renders.
TEST_F(RenderCli, ImageSequencePlatesFollowTheFrame) {
    const std::array<float, 4> colours[] = {{1, 1, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 1}};
    for (int f = 0; f < 3; ++f) {
        refhost::writeImage(
            solidImage(32, 16, colours[f]),
            (dir / ("plate." + std::to_string(f + 100).substr(1) + ".png")).string(),
            refhost::ImageFormat::Png8);
    }
    std::ofstream(dir / "seq.json")
        << R"({"composition": {"width": 32, "height": 16, "duration": 4},
        "layer": {"image": "plate.%02d.png"},
        "controls": {"Composite Settings": "Add", "Core Size": 0}})";
    RunResult r = runRender({"seq.json", "-f", "0-2", "-o", "out.#.png"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int f = 0; f < 3; ++f) {
        const refhost::Image img =
            refhost::readImage((dir / ("out." + std::to_string(f) + ".png")).string());
        EXPECT_EQ(std::vector<float>(img.pixel(5, 5), img.pixel(5, 5) + 4),
                  std::vector<float>(colours[f].begin(), colours[f].end()))
            << f;
    }
    r = runRender({"seq.json", "-o", "missing.#.png"}, dir); // the whole scene: frame 3 has none
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("seq.json: layer.image: plate.03.png (frame 3 of the sequence"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "missing.0.png"));
    // A frame of another size stops the render with a clear message.
    refhost::writeImage(solidImage(8, 8, colours[0]), (dir / "plate.03.png").string(),
                        refhost::ImageFormat::Png8);
    r = runRender({"seq.json", "-o", "sized.#.png"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("plate.03.png is 8 x 8, not 32 x 16"), std::string::npos) << r.err;
    for (const char* f : {"sized.0.png", "sized.1.png", "sized.2.png"}) { // written before it
        EXPECT_NO_THROW(refhost::readImage((dir / f).string())) << f;
    }
    std::ofstream(dir / "bad.json") << R"({"layer": {"image": "plate.%q.png"}})";
    r = runRender({"bad.json"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("layer.image: bad frame number \"%q\""), std::string::npos) << r.err;
}

// Frame numbers that overflowed an int, or ranges that were expanded before
// they were checked, are refused at once.
TEST_F(RenderCli, HugeFrameNumbersAreRefusedAtOnce) {
    for (const char* frames : {"2147483647", "2147483640-2147483647", "0-30000000"}) {
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = runRender({"-f", frames, "-o", "f.####.png"}, dir, 20);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 2) << frames << "\n" << r.err;
        EXPECT_NE(r.err.find("--frames"), std::string::npos) << r.err;
        EXPECT_LT(seconds, 5.0) << frames;
    }
    EXPECT_EQ(fileCount(), 0);
}

// --size, --fps and --duration make a sequence without a scene file.
TEST_F(RenderCli, CompositionFromTheCommandLine) {
    const RunResult r = runRender({"--preset", "Fire", "--size", "320x180", "--duration", "3",
                                   "--fps", "12", "-o", "fire.%02d.png"},
                                  dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {"fire.00.png", "fire.01.png", "fire.02.png"}) {
        const refhost::Image img = refhost::readImage((dir / f).string());
        EXPECT_EQ(img.width, 320) << f;
        EXPECT_EQ(img.height, 180) << f;
    }
    EXPECT_EQ(fileCount(), 3);
}

// The files in `dir` are whole images named seq.0000.png, seq.0001.png, ...
// with none missing in between (a run resumed with --no-overwrite trusts
// that), plus the entries `besides`; their count.
int expectWholeFirstFrames(const fs::path& dir, const std::set<std::string>& besides = {}) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (besides.count(name) == 0) {
            names.insert(name);
        }
    }
    int n = 0;
    for (const std::string& name : names) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "seq.%04d.png", n);
        EXPECT_EQ(name, expected) << "stray file or a gap"; // no temporary left behind
        EXPECT_NO_THROW(refhost::readImage((dir / name).string())) << name;
        ++n;
    }
    return n;
}

TEST_F(RenderCli, InterruptedSequenceLeavesOnlyWholeImages) {
    const std::string out = (dir / "seq.####.png").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(KELIX_RENDER_PATH, KELIX_RENDER_PATH, example("default.json").c_str(), "-o",
                out.c_str(), "-q", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Let a few frames land, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fileCount() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const int images = expectWholeFirstFrames(dir);
    EXPECT_GE(images, 3);
    EXPECT_LT(images, 60);
}

// Starts kelix-render in `dir` with its standard error in `errFile`; its process id.
pid_t startRender(const std::vector<std::string>& args, const fs::path& dir,
                  const fs::path& errFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(127);
        }
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(KELIX_RENDER_PATH)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(KELIX_RENDER_PATH, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for a render started with startRender, which should end with exit
// status 1; what it wrote to standard error.
std::string failedRunsError(pid_t pid, const fs::path& errFile) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    std::ifstream err(errFile);
    return std::string(std::istreambuf_iterator<char>(err), {});
}

bool holdsTemporaryFile(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(".kelix-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// A second interrupt within a moment stops the render at once, and SIGHUP
// stops it too; either way exit status 1 and nothing but whole images (the
// image being written when the second came is removed with its temporary
// file). The signals come while a frame is being written, where it matters.
TEST_F(RenderCli, RepeatedInterruptsAndHangupsLeaveOnlyWholeImages) {
    const fs::path work = dir / "out";
    const struct {
        int first, second; // 0: none
        int gapMs;
    } trials[] = {{SIGINT, SIGINT, 0},   {SIGINT, SIGINT, 3},   {SIGTERM, SIGTERM, 0},
                  {SIGTERM, SIGINT, 10}, {SIGINT, SIGTERM, 40}, {SIGHUP, 0, 0},
                  {SIGHUP, SIGHUP, 1},   {SIGTERM, 0, 0}};
    for (const auto& t : trials) {
        SCOPED_TRACE(std::to_string(t.first) + " then " + std::to_string(t.second) + " after " +
                     std::to_string(t.gapMs) + " ms");
        fs::remove_all(work);
        fs::create_directories(work);
        const pid_t pid = startRender({example("default.json"), "-d", "16", "-o", "seq.####.png"},
                                      work, dir / "err.txt");
        // Signal once a frame is being written (its temporary file is there).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!holdsTemporaryFile(work) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(pid, t.first);
        if (t.second != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(t.gapMs));
            ::kill(pid, t.second);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        expectWholeFirstFrames(work);
    }
}

// A frame whose file cannot be written (here a folder took its name during
// the run) stops the render with the reason; the frames before it are all
// there and whole, none after it, and no temporary file is left.
TEST_F(RenderCli, AFailedWriteKeepsTheFramesBeforeIt) {
    const fs::path work = dir / "out";
    fs::create_directories(work);
    const pid_t pid =
        startRender({example("default.json"), "-o", "seq.####.png"}, work, dir / "err.txt");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(work / "seq.0000.png") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(fs::create_directories(work / "seq.0040.png" / "in-the-way"));
    const std::string text = failedRunsError(pid, dir / "err.txt");
    EXPECT_NE(text.find("kelix-render: cannot write "), std::string::npos) << text;
    EXPECT_NE(text.find("seq.0040.png"), std::string::npos) << text;
    EXPECT_EQ(text.find("(41 of 60)"), std::string::npos) << text; // no line for it
    EXPECT_EQ(expectWholeFirstFrames(work, {"seq.0040.png"}), 40);
}

// An interrupt while the last frame renders is still an interrupted run:
// exit status 1, not the success line.
TEST_F(RenderCli, AnInterruptDuringTheLastFrameIsNoSuccess) {
    const pid_t pid =
        startRender({"--size", "3840x2160", "-d", "32", "-o", "still.exr"}, dir, dir / "err.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // setting up or rendering
    ::kill(pid, SIGTERM);
    const std::string text = failedRunsError(pid, dir / "err.txt");
    EXPECT_NE(text.find("interrupted (SIGTERM) after"), std::string::npos) << text;
}

// Off a terminal (a farm's log), one line per frame: frame, time, the
// module's share of it, output;
// -q silences them; the plug-in's banner and timing lines never show.
TEST_F(RenderCli, FrameLinesOffATerminal) {
    RunResult r = runRender({"--duration", "3", "--downsample", "quarter", "-o", "f.#.png"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.err);
    std::string line;
    int frames = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back(); // a Windows line end
        }
        const std::string expected =
            "frame " + std::to_string(frames) + " (" + std::to_string(frames + 1) + " of 3) ";
        EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
        EXPECT_NE(line.find(" s (effect "), std::string::npos) << line;
        // The file's full name, in the system's own spelling.
        const std::string file = "f." + std::to_string(frames) + ".png";
        EXPECT_NE(line.find(dir.filename().string()), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - file.size() - 1, 1).find_first_of("/\\"), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - file.size()), file) << line;
        ++frames;
    }
    EXPECT_EQ(frames, 3) << r.err;
    r = runRender({"--duration", "3", "--downsample", "quarter", "-o", "f.#.png", "-q"}, dir);
    EXPECT_EQ(r.err, "");
}

// What a dying module wrote last, without a line end, still reaches the real
// standard error: the relay process outlives the renderer. (POSIX only: the
// Windows build's relay is a thread, and the probe module is an ELF file.)
TEST_F(RenderCli, LastWordsOfAnAbortingModuleArrive) {
    ::setenv("KELIX_MODULE", KELIX_DYING_PROBE, 1);
    ::setenv("KELIX_PROBE_DIE_AT", "2", 1);
    const RunResult r =
        runRender({"--duration", "5", "--downsample", "quarter", "-o", "d.#.png"}, dir);
    ::unsetenv("KELIX_MODULE");
    ::unsetenv("KELIX_PROBE_DIE_AT");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("kelix probe: last words before abort"), std::string::npos) << r.err;
    // Frames still being written die with the process, their temporary files
    // with them; those it reported are whole.
    for (const char* f : {"0", "1"}) {
        if (r.err.find("frame " + std::string(f) + " (") != std::string::npos) {
            EXPECT_NO_THROW(refhost::readImage((dir / ("d." + std::string(f) + ".png")).string()));
        }
    }
    EXPECT_FALSE(holdsTemporaryFile(dir));
}

// The preset sheet renders the scene given (its plate), with --set over each
// preset, at -d and --downsample: each cell is the frame --preset would give.
TEST_F(RenderCli, PresetSheetHonoursTheSceneAndTheOptions) {
    const std::vector<std::string> common = {
        example("plate_add.json"), "--downsample", "third", "-d", "16", "--set", "Core Size=12"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), common.begin(), common.end());
        return more;
    };
    ASSERT_EQ(runRender(with({"--preset-sheet", "sheet.png"}), dir).status, 0);
    ASSERT_EQ(runRender(with({"--preset", "Fire", "-o", "fire.png"}), dir).status, 0);
    const refhost::Image sheet = refhost::readImage((dir / "sheet.png").string());
    const refhost::Image fire = refhost::readImage((dir / "fire.png").string());
    ASSERT_EQ(fire.width, 320);
    ASSERT_EQ(sheet.width, 6 * 320);
    std::ifstream png(dir / "sheet.png", std::ios::binary);
    png.seekg(24);
    EXPECT_EQ(png.get(), 16); // the IHDR's bit depth
    // "Fire" is the ninth preset: row 1, column 2 (cells 180 high under 34-pixel labels).
    for (int y = 0; y < fire.height; ++y) {
        for (int x = 0; x < fire.width; ++x) {
            const float* cell = sheet.pixel(2 * 320 + x, 180 + 34 + y);
            ASSERT_EQ(std::vector<float>(cell, cell + 4),
                      std::vector<float>(fire.pixel(x, y), fire.pixel(x, y) + 4))
                << x << ", " << y;
        }
    }
}

TEST_F(RenderCli, ListsControlsAndPresets) {
    const fs::path listing = dir / "controls.txt";
    const std::string cmd =
        std::string("'") + renderer() + "' --list-controls > '" + listing.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(listing);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "group\tname\tid\tkind\tvalid range\tdefault");
    int rows = 0;
    while (std::getline(in, line)) {
        ++rows;
    }
    EXPECT_EQ(rows, 93 - 16); // the controls without the starts and ends of the 8 groups
}

} // namespace
} // namespace kelix::cli
