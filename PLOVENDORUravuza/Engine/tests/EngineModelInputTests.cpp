/*
 * Tests how a request's settings and attachments become model input: the template context chosen
 * by model and reasoning contract, and the checks media references pass before their contents
 * reach a model. The fixture writes attachments together with references whose size and digest
 * match; the tests then alter the file or the reference and expect a refusal, or the bytes that
 * were hashed. The checks on links, sizes and digests and the sealed copies run against both
 * resolvers, so that the two keep the same rules. Some tests pass the resolved media on through
 * mediaLists to see what the library would read.
 */
#include "PLOVENCore/Foundation/SHA256.hpp"
#include "PLOVENDORUravuza/Engine/EngineError.hpp"
#include "PLOVENDORUravuza/Engine/tests/EngineTestSupport.hpp"
#include "Platform/Media/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ploven::engineModelInputTests {

using namespace EngineModelInput;
using Code = EngineError::Code;
using Modality = PLOVENModelInputModality;

// The default for the helpers below, so that a reference refused for another reason is not refused
// for its modality first.
const std::set<Modality> everything{Modality::text, Modality::document, Modality::image, Modality::audio,
                                    Modality::video};

TEST(EngineModelInput, TemplateContextByModelAndSettings) {
    PLOVENReasoningOutputContract gemma;
    gemma.runtimeAdapter = PLOVENReasoningRuntimeAdapter::gemmaThoughtChannel;
    PLOVENReasoningOutputContract nemotronContract;
    nemotronContract.runtimeAdapter = PLOVENReasoningRuntimeAdapter::nemotronThinking;
    const std::string nemotron(EngineAllocatorLimits::nemotronModelID);
    // For the nemotron model an unset thinking flag gives enable_thinking false, a set flag is
    // passed on, and a contract of the other adapter is refused. For another model the gemma
    // contract turns thinking on, no contract gives no context, and the gemma contract with
    // thinking set to false is refused.
    const struct {
        std::string modelID;
        std::optional<PLOVENReasoningOutputContract> contract;
        std::optional<bool> thinking;
        std::optional<bool> enableThinking;  // absent: no context
        bool refused;
    } cases[] = {
        {nemotron, std::nullopt, std::nullopt, false, false},
        {nemotron, std::nullopt, true, true, false},
        {nemotron, nemotronContract, false, false, false},
        {nemotron, gemma, std::nullopt, std::nullopt, true},
        {"CM-OTHER", gemma, std::nullopt, true, false},
        {"CM-OTHER", std::nullopt, std::nullopt, std::nullopt, false},
        {"CM-OTHER", gemma, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        try {
            const auto context = templateContext(c.modelID, c.contract, c.thinking);
            // A case that should be refused but returns fails here; one that should return but
            // throws fails in the handler.
            EXPECT_FALSE(c.refused) << c.modelID;
            // Asserted and not just expected, because the expected value is dereferenced below and
            // must be there whenever a context is.
            ASSERT_EQ(context.has_value(), c.enableThinking.has_value()) << c.modelID;
            if (context) {
                EXPECT_EQ((*context)["enable_thinking"].get<bool>(), *c.enableThinking) << c.modelID;
            }
        } catch (const EngineError& error) {
            EXPECT_TRUE(c.refused) << c.modelID;
            EXPECT_EQ(error.code(), Code::unsupportedModelIdentity);
        }
    }
    // The context is part of the key: an explicit enable_thinking of false must not share a key
    // with no context at all, although model and revision are equal.
    EXPECT_NE(personaKey("m", "r", nlohmann::ordered_json{{"enable_thinking", false}}), personaKey("m", "r", std::nullopt));
}

// The library models' resolver, which reads each file whole, and the pinned model's, which streams it.
enum class Resolver { library, pinned };

// The members are initialised in this order: the store points the data root at its temporary
// folder, the session ID is drawn, and the attachment folder is worked out from that ID. The
// folder has to stay last.
struct MediaFixture : ::testing::Test {
    engineTestSupport::InstalledModels store;
    UUID sessionID = UUID::random();
    std::filesystem::path folder = sessionAttachmentFolder(sessionID);

    // A managed file with a reference that matches it.
    RuntimeMediaReference managed(const std::vector<std::uint8_t>& bytes, PLOVENMediaKind kind = PLOVENMediaKind::image,
                                  std::optional<std::int64_t> duration = std::nullopt) {
        RuntimeMediaReference reference;
        reference.attachmentID = UUID::random();
        reference.kind = kind;
        // The path begins with the attachment ID, so each attachment has a folder of its own, and
        // a test can move or link that folder without touching another attachment.
        reference.managedRelativePath = reference.attachmentID.uuidString() + "/file.bin";
        reference.mediaType = "application/octet-stream";
        // Size and digest come from the same bytes that are written below, so the reference holds
        // until a test changes one side.
        reference.byteCount = bytes.size();
        reference.sha256 = SHA256::hex(bytes);
        PLOVENMediaMetadata& metadata = reference.metadata;
        if (kind == PLOVENMediaKind::image || kind == PLOVENMediaKind::video) {
            metadata.pixelWidth = 2;
            metadata.pixelHeight = 2;
        }
        // An absent duration stays absent, which lets a test build an audio reference that must be
        // refused for lacking one.
        if (kind == PLOVENMediaKind::audio || kind == PLOVENMediaKind::video) metadata.durationMilliseconds = duration;
        if (kind == PLOVENMediaKind::audio) {
            metadata.sampleRateHz = 16000;
            metadata.channelCount = 1;
        }
        if (kind == PLOVENMediaKind::video) metadata.nominalFrameRate = 30;
        if (kind == PLOVENMediaKind::pdf) reference.mediaType = "application/pdf";
        write(reference, bytes);
        return reference;
    }
    // Called again for the same reference, it changes the file and leaves the recorded size and
    // digest as they were.
    void write(const RuntimeMediaReference& reference, const std::vector<std::uint8_t>& bytes) {
        const auto path = folder / reference.managedRelativePath;
        std::filesystem::create_directories(path.parent_path());
        // Building the string from a range keeps zero bytes, where a C string would end at the
        // first one.
        lm::testing::writeText(path, std::string(bytes.begin(), bytes.end()));
    }
    std::filesystem::path path(const RuntimeMediaReference& reference) const { return folder / reference.managedRelativePath; }

    // Gives both resolvers one signature. The pinned one gets no other root and callbacks that do
    // nothing, so only its checks can decide the result.
    std::vector<ResolvedMedia> resolve(Resolver resolver, const std::vector<RuntimeMediaReference>& references,
                                       const std::set<Modality>& modalities = everything) {
        if (resolver == Resolver::library) return resolveMediaReferences(references, sessionID, modalities);
        return resolveQwen4MediaReferences(references, sessionID, modalities, std::nullopt, [](std::uint64_t) {}, [] {});
    }

    // Compares the error's modality as well as its code; it is empty for errors that concern no
    // modality. A reference that resolves is recorded as a failure and the test goes on, so one
    // run reports every case.
    void expectRefused(const std::vector<RuntimeMediaReference>& references, Code code, const std::string& label,
                       const std::set<Modality>& modalities = everything, const std::string& modality = {},
                       Resolver resolver = Resolver::library) {
        try {
            resolve(resolver, references, modalities);
            ADD_FAILURE() << label << ": resolved";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.code(), code) << label << ": " << error.what();
            EXPECT_EQ(error.modality(), modality) << label;
        }
    }
};

// Its reverse differs from it, so a reversed copy has the same size and another digest.
const std::vector<std::uint8_t> someBytes{1, 2, 3, 4, 5, 6};

TEST_F(MediaFixture, VerifiedBytesAreTheOnesHandedOn) {
    // An empty list of references resolves even when no modality is allowed.
    EXPECT_TRUE(resolveMediaReferences({}, sessionID, {}).empty());
    // 3 × 2 pixels of three bytes make 18, and the file swapped in below has 5 × 5 × 3 = 75, so
    // the decoded shape tells which of the two was used.
    const platform::RGBImage image{3, 2, std::vector<std::uint8_t>(18, 200)};
    const std::vector<std::uint8_t> png = platform::encodePNG(image);
    const RuntimeMediaReference reference = managed(png);
    const auto resolved = resolveMediaReferences({reference}, sessionID, everything);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].bytes, png);
    EXPECT_EQ(resolved[0].url, path(reference));
    // A file swapped after the check does not reach the model.
    write(reference, platform::encodePNG(platform::RGBImage{5, 5, std::vector<std::uint8_t>(75, 0)}));
    const MediaLists lists = mediaLists(resolved);
    ASSERT_EQ(lists.images.size(), 1u);
    // Height, width and channels of the first picture; a shape of 5, 5, 3 would mean that the path
    // had been read again.
    EXPECT_EQ(std::get<tensor::Array>(lists.images[0]).shape(), (tensor::Shape{2, 3, 3}));
}

TEST_F(MediaFixture, LinksSizesAndDigestsAreCheckedByBothResolvers) {
    for (const Resolver resolver : {Resolver::library, Resolver::pinned}) {
        const std::string name = resolver == Resolver::library ? "library: " : "pinned: ";
        const auto linkedFile = managed(someBytes);
        // The link's target holds the very bytes the reference describes, so size and digest would
        // match and only the link can cause the refusal.
        const auto outside = store.root() / "outside.bin";
        lm::testing::writeText(outside, std::string(someBytes.begin(), someBytes.end()));
        std::filesystem::remove(path(linkedFile));
        std::filesystem::create_symlink(outside, path(linkedFile));
        expectRefused({linkedFile}, Code::invalidMediaReference, name + "file is a link", everything, {}, resolver);

        // Here the file itself is a regular one and the link is the folder above it, which a check
        // of the last path component alone would miss.
        const auto linkedFolder = managed(someBytes);
        const auto elsewhere = store.root() / ("elsewhere-" + linkedFolder.attachmentID.uuidString());
        std::filesystem::rename(path(linkedFolder).parent_path(), elsewhere);
        std::filesystem::create_directory_symlink(elsewhere, path(linkedFolder).parent_path());
        expectRefused({linkedFolder}, Code::invalidMediaReference, name + "folder is a link", everything, {}, resolver);

        // Only the reference changes: it claims 7 bytes and the file has 6.
        auto longer = managed(someBytes);
        longer.byteCount += 1;
        expectRefused({longer}, Code::invalidMediaReference, name + "size differs", everything, {}, resolver);

        const auto changed = managed(someBytes);
        // The same six bytes reversed pass the size check, so the digest decides, and the code is
        // a different one.
        write(changed, {6, 5, 4, 3, 2, 1});
        expectRefused({changed}, Code::mediaIntegrityMismatch, name + "content changed", everything, {}, resolver);

        auto invalid = managed(someBytes);
        invalid.sha256 = "not a digest";
        // The changed file comes first and would give mediaIntegrityMismatch if each reference
        // were handled to the end in turn. Getting invalidMediaReference shows that the malformed
        // digest of the second was found before the first file's digest was compared.
        expectRefused({changed, invalid}, Code::invalidMediaReference, name + "every reference validated first",
                      everything, {}, resolver);
    }
}

TEST_F(MediaFixture, ThePinnedResolverStreamsEachFileAndHandsOnTheOneItProved) {
    const auto first = managed(someBytes);
    const auto pdf = managed({7, 8, 9}, PLOVENMediaKind::pdf);
    // Both callbacks write to one list, so the test sees their order relative to each other and
    // not just how often each ran.
    std::vector<std::string> calls;
    const auto resolved = resolveQwen4MediaReferences(
        {first, pdf}, sessionID, everything, std::nullopt,
        [&](std::uint64_t bytes) { calls.push_back("allocate " + std::to_string(bytes)); },
        [&] { calls.push_back("check"); });
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved[1].url, path(pdf)) << "a PDF passes where documents are supported";
    EXPECT_TRUE(resolved[0].bytes.empty()) << "no file is held whole";
    // Both files are far smaller than the buffer of 1048576 bytes, so each is read in one chunk
    // and the sequence occurs twice, 12 entries in all. Adding or moving a check in the resolver
    // changes this list.
    const std::vector<std::string> perFile{"check", "check", "allocate 1048576", "check", "check", "check"};
    std::vector<std::string> expected = perFile;
    expected.insert(expected.end(), perFile.begin(), perFile.end());
    EXPECT_EQ(calls, expected) << "before each file, then the verifier's checks around its one chunk";

    // A file put in its place after the check does not reach the model: the open file handed on is the
    // one that was hashed.
    const auto replacement = path(first).parent_path() / "replacement.bin";
    lm::testing::writeText(replacement, "\x06\x05\x04\x03\x02\x01");
    // The rename puts another inode at the path, while the open descriptor still refers to the old
    // one.
    std::filesystem::rename(replacement, path(first));
    // The buffer is larger than the six-byte file, so a surplus byte would show in the count.
    // read() starts at the descriptor's current offset, so getting all six also proves that the
    // resolver hands it on positioned at the start.
    std::vector<std::uint8_t> read(16);
    const ssize_t count = ::read(resolved[0].descriptor->get(), read.data(), read.size());
    ASSERT_EQ(count, static_cast<ssize_t>(someBytes.size()));
    read.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(read, someBytes);
}

// Video and audio reach the library by path. Rewritten in place after the check (same inode, same size),
// the managed file no longer holds what was hashed; what the library reads through the path it is handed does.
TEST_F(MediaFixture, VideoAndAudioAreReadFromSealedCopiesOfTheBytesHashed) {
    const auto readPath = [](const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
    };
    // Writing without truncating keeps the inode and the size, unlike a rename, so a descriptor of
    // the managed file would see the new bytes too. The inode and the new content are asserted to
    // prove that the rewrite took place. A failed ASSERT leaves only this lambda: the test is
    // marked as failed but goes on.
    const auto rewriteInPlace = [&](const RuntimeMediaReference& reference) {
        struct stat before {}, after {};
        ASSERT_EQ(::stat(path(reference).c_str(), &before), 0);
        const FileDescriptor file(::open(path(reference).c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_GE(file.get(), 0);
        const std::vector<std::uint8_t> other(someBytes.rbegin(), someBytes.rend());
        ASSERT_EQ(::pwrite(file.get(), other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
        ASSERT_EQ(::stat(path(reference).c_str(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);
        ASSERT_EQ(readPath(path(reference)), other);
    };
    for (const Resolver resolver : {Resolver::library, Resolver::pinned}) {
        const std::string name = resolver == Resolver::library ? "library" : "pinned";
        const auto video = managed(someBytes, PLOVENMediaKind::video, 1000);
        const auto audio = managed(someBytes, PLOVENMediaKind::audio, 1000);
        // Filled only by the pinned resolver; the library one has no such callback.
        std::vector<std::uint64_t> allocations;
        const auto resolved =
            resolver == Resolver::library
                ? resolveMediaReferences({video, audio}, sessionID, everything)
                : resolveQwen4MediaReferences({video, audio}, sessionID, everything, std::nullopt,
                                              [&](std::uint64_t bytes) { allocations.push_back(bytes); }, [] {});
        ASSERT_EQ(resolved.size(), 2u) << name;
        if (resolver == Resolver::pinned) {
            // 1048576 for the read buffer plus 6 for the copy makes 1048582, announced in one call
            // for each file.
            const std::uint64_t bufferAndCopy = 1048576 + someBytes.size();
            EXPECT_EQ(allocations, (std::vector<std::uint64_t>{bufferAndCopy, bufferAndCopy})) << "the copy is announced";
        }
        for (const ResolvedMedia& media : resolved) {
            EXPECT_TRUE(media.bytes.empty()) << name;
            // With these four seals the copy can be neither shrunk, grown nor written, and no seal
            // can be added. An ordinary managed file does not carry them, so this also shows that
            // the descriptor is of the copy.
            EXPECT_EQ(::fcntl(media.descriptor->get(), F_GET_SEALS),
                      F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL)
                << name;
        }
        // Both files are rewritten after resolving and before the lists are built, so a path that
        // led back to a managed file would give the reversed bytes.
        rewriteInPlace(video);
        rewriteInPlace(audio);
        const MediaLists lists = mediaLists(resolved);
        ASSERT_EQ(lists.videos.size(), 1u);
        ASSERT_EQ(lists.audios.size(), 1u);
        EXPECT_EQ(readPath(std::get<std::filesystem::path>(lists.videos[0])), someBytes) << name;
        EXPECT_EQ(readPath(std::get<std::filesystem::path>(lists.audios[0])), someBytes) << name;
    }
}

TEST_F(MediaFixture, ThePinnedResolverStopsWhenToldAndReadsTheRootItIsGiven) {
    // Only the callbacks throw this local type, so catching it outside shows that the resolver
    // lets their exceptions through and does not turn them into an EngineError.
    struct Stop : std::runtime_error {
        Stop() : std::runtime_error("stopped") {}
    };
    const auto reference = managed(someBytes);
    bool allocated = false;
    EXPECT_THROW(resolveQwen4MediaReferences({reference}, sessionID, everything, std::nullopt,
                                             [&](std::uint64_t) { allocated = true; }, [] { throw Stop(); }),
                 Stop);
    EXPECT_FALSE(allocated) << "cancelled before the first file";
    EXPECT_THROW(resolveQwen4MediaReferences({reference}, sessionID, everything, std::nullopt,
                                             [](std::uint64_t) { throw Stop(); }, [] {}),
                 Stop)
        << "a refused read buffer passes unchanged";

    // The copy keeps its relative path under another root and the original is removed, so success
    // can only come from the root that was given. The random session ID shows that the session
    // plays no part in finding the file then.
    const std::filesystem::path other = store.root() / "other-root";
    std::filesystem::create_directories((other / reference.managedRelativePath).parent_path());
    std::filesystem::copy_file(path(reference), other / reference.managedRelativePath);
    std::filesystem::remove(path(reference));
    EXPECT_EQ(resolveQwen4MediaReferences({reference}, UUID::random(), everything, other, [](std::uint64_t) {}, [] {})
                  .size(),
              1u);
}

TEST_F(MediaFixture, ModalitiesAndDurations) {
    const auto image = managed(someBytes);
    const auto pdf = managed(someBytes, PLOVENMediaKind::pdf);
    expectRefused({image}, Code::unsupportedInputModality, "no modalities", {}, "image");
    expectRefused({pdf}, Code::unsupportedInputModality, "pdf without documents", {Modality::text}, "pdf");
    // The spelling tells the two refusals apart: "pdf" when documents are not among the
    // modalities, "PDF" when they are and the library resolver still does not take the file. The
    // pinned resolver accepts one in that case.
    expectRefused({pdf}, Code::unsupportedInputModality, "pdf with documents", everything, "PDF");
    // The limits are inclusive: 30000 ms of audio and 60000 ms of video pass, one millisecond more
    // is refused, and so is audio with no duration.
    const struct {
        PLOVENMediaKind kind;
        std::optional<std::int64_t> duration;
        bool passes;
    } durations[] = {{PLOVENMediaKind::audio, 30000, true},  {PLOVENMediaKind::audio, 30001, false},
                     {PLOVENMediaKind::audio, std::nullopt, false}, {PLOVENMediaKind::video, 60000, true},
                     {PLOVENMediaKind::video, 60001, false}};
    for (const auto& d : durations) {
        auto reference = managed(someBytes, d.kind, d.duration);
        const std::string label = std::to_string(d.duration.value_or(-1));
        if (d.passes) {
            // The six bytes are no real audio or video, so a pass rests on the reference and the
            // digest and not on decoding the content.
            EXPECT_EQ(resolveMediaReferences({reference}, sessionID, everything).size(), 1u) << label;
        } else {
            expectRefused({reference}, Code::invalidMediaReference, label);
        }
    }
}

}  // namespace ploven::engineModelInputTests
