// The diskette changer and the drive values that name images: the changer
// key, the status it shows, lists with bad entries, and putting in the
// image that has the label asked for.
#include <algorithm>

#include "app/core/run_settings.h"
#include "console/screen.h"
#include "fat_image.h"
#include "image_drive_fixture.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/drives/changer.h"
#include "platform/drives/drive_table.h"
#include "platform/setup/host_layers.h"
#include "platform/fat/fat_volume.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/virtual_console.h"
#include "test_env.h"

namespace znr::test {
namespace {

using V = std::vector<std::string>;

class ChangerTest : public ImageDriveTest {};

TEST_F(ChangerTest, TheChangerKeyPutsTheNextImageInAndNeverReachesTheProgram) {
  V paths;
  for (int i = 1; i <= 3; ++i) {
    FatImage img(ImagePath("DISK" + std::to_string(i) + ".IMG"), 360, "DISK" + std::to_string(i));
    img.Put("/ON" + std::to_string(i) + ".TXT", "x");
    paths.push_back(img.path());
  }
  UseA(paths[0] + "," + paths[1] + "," + paths[2]);
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), V{"DISK1"});
  uint16_t h = 0;
  ASSERT_EQ(dos::Open("A:\\ON1.TXT", 0, h), dos::kOk);

  console().ScriptKey(0);
  console().ScriptKey(setup::kChangerScan);
  console().Script("x");
  console().ScriptKey(0);
  console().ScriptKey(59);  // F1 is the program's
  EXPECT_EQ(GetKey(), 'x');
  EXPECT_EQ(console().Statuses(), V{"A: DISK2 (2 of 3, DISK2.IMG)"});
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), V{"DISK2"});
  // What a child program's drive A: starts with.
  EXPECT_EQ(drives::WithChangerState(dos::EnvironmentTable())["ZNR_IMAGE_A"], "2");
  EXPECT_EQ(Find("A:\\*.*", 0), V{"ON2.TXT"});
  char c;
  uint32_t got = 0;
  EXPECT_EQ(dos::Read(h, &c, 1, got), fat::kInvalidDiskChange);
  dos::Close(h);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(GetKey(), 59);

  for (int i = 0; i < 2; ++i) {
    console().ScriptKey(0);
    console().ScriptKey(setup::kChangerScan);
  }
  console().Script("y");
  EXPECT_EQ(GetKey(), 'y');
  EXPECT_EQ(console().Statuses().back(), "A: DISK1 (1 of 3, DISK1.IMG)");
  EXPECT_EQ(console().Statuses().size(), 3u);
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), V{"DISK1"});

  // Typed ahead, the key is handled by the test for a waiting key, which
  // then sees nothing the program could read.
  console().TypeAhead(std::string("\0\x86", 2));
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(console().Statuses().back(), "A: DISK2 (2 of 3, DISK2.IMG)");
  console().TypeAhead(std::string("\0\x86" "a", 3));
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), 'a');
  EXPECT_EQ(console().Statuses().back(), "A: DISK3 (3 of 3, DISK3.IMG)");
  console().TypeAhead(std::string("\0\x3b", 2));  // F1 waits for the program
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(GetKey(), 59);
  EXPECT_EQ(console().Statuses().size(), 5u);

  // A drive table configured from that environment starts with that image.
  Configure({{"ZNR_DRIVE_A", paths[0] + "," + paths[1] + "," + paths[2]}, {"ZNR_IMAGE_A", "3"}});
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), V{"DISK3"});
  Configure({{"ZNR_DRIVE_A", paths[0] + "," + paths[1] + "," + paths[2]}, {"ZNR_IMAGE_A", ""}});
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), V{"DISK1"});
  // Values that name no image of the list: the first is in, and the set-up says why.
  struct {
    const char* value;
    const char* problem;
  } bad[] = {
      {"0", "ZNR_IMAGE_A=0: less than 1; 1 is used"},
      {"4", "ZNR_IMAGE_A=4: drive A: has 3 images; 1 is used"},
      {"x", "ZNR_IMAGE_A=x: not a whole number; 1 is used"},
  };
  for (const auto& b : bad) {
    dos::Environment env = {{"ZNR_DRIVE_C", c_.path()},
                            {"ZNR_DRIVE_A", paths[0] + "," + paths[1] + "," + paths[2]},
                            {"ZNR_IMAGE_A", b.value}};
    EXPECT_EQ(setup::ConfigureDrives(env, c_.path()), V{b.problem});
    EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), V{"DISK1"}) << "ZNR_IMAGE_A=" << b.value;
  }

  // A drive table without a changer leaves the key to the program.
  UseA(paths[0]);
  console().ScriptKey(0);
  console().ScriptKey(setup::kChangerScan);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(GetKey(), setup::kChangerScan);
  EXPECT_EQ(console().Statuses().size(), 5u);
}

// Which diskette the changer holds is told from the start, with the label
// that medium has, its place in the list and its file name.
TEST_F(ChangerTest, TheChangerStatusFromTheStart) {
  FatImage first(ImagePath("DISK1.IMG"), 360, "OLD  STUFF");
  FatImage unlabelled(ImagePath("BLANK.IMG"), 360, "");
  images_.Write("ZEROS.IMG", std::string(368640, '\0'));
  const std::string list = first.path() + "," + unlabelled.path() + "," + ImagePath("ZEROS.IMG");
  struct {
    const char* image;  // ZNR_IMAGE_A
    const char* status;
  } cases[] = {
      {"1", "A: OLD  STUFF (1 of 3, DISK1.IMG)"},
      {"2", "A: no label (2 of 3, BLANK.IMG)"},
      {"3", "A: unreadable (3 of 3, ZEROS.IMG)"},
  };
  for (const auto& c : cases) {
    auto vc = std::make_unique<platform::VirtualConsole>();
    platform::VirtualConsole* shown = vc.get();
    dos::Environment env = {{"ZNR_DRIVE_C", c_.path()}, {"ZNR_DRIVE_A", list}, {"ZNR_IMAGE_A", c.image}};
    setup::StartHostLayers(setup::ForTests(env, c_.path(), std::move(vc)));
    EXPECT_EQ(shown->Statuses(), V{c.status}) << "ZNR_IMAGE_A=" << c.image;
    EXPECT_TRUE(shown->Notices().empty());
  }
  auto vc = std::make_unique<platform::VirtualConsole>();
  platform::VirtualConsole* shown = vc.get();
  setup::StartHostLayers(setup::ForTests({{"ZNR_DRIVE_C", c_.path()}, {"ZNR_DRIVE_A", first.path()}}, c_.path(),
                                         std::move(vc)));
  EXPECT_TRUE(shown->Statuses().empty()) << "one image is no changer";
  EXPECT_EQ(drives::ChangerStatus(), "");
}

// The label in the status is DOS text: shown in the locale's character set,
// with no control byte, as every notice that names a diskette.
TEST_F(ChangerTest, TheChangerStatusShowsTheLabelInTheLocale) {
  // Labels no formatting tool writes: put into the image byte for byte.
  auto labelled = [this](const std::string& file, const std::string& raw) {
    FatImage img(ImagePath(file), 360, "PLACEHOLDER");
    std::string bytes = img.Bytes();
    for (size_t at; (at = bytes.find("PLACEHOLDER")) != std::string::npos;) bytes.replace(at, 11, raw);
    img.SetBytes(bytes);
    return img;
  };
  FatImage accented = labelled("DISK1.IMG", "\x8E" "RGER      ");
  FatImage escaped = labelled("DISK2.IMG", "A\x1B[2JB\nC   ");
  const std::string list = accented.path() + "," + escaped.path();
  struct {
    const char* locale;  // LC_ALL
    const char* image;   // ZNR_IMAGE_A
    const char* status;
  } cases[] = {
      {"C.UTF-8", "1", "A: \xC3\x84RGER (1 of 2, DISK1.IMG)"},
      {"C", "1", "A: \\x8ERGER (1 of 2, DISK1.IMG)"},
      {"C.UTF-8", "2", "A: A\\x1B[2JB\\x0AC (2 of 2, DISK2.IMG)"},
      {"C", "2", "A: A\\x1B[2JB\\x0AC (2 of 2, DISK2.IMG)"},
  };
  for (const auto& c : cases) {
    auto vc = std::make_unique<platform::VirtualConsole>();
    platform::VirtualConsole* shown = vc.get();
    dos::Environment env = {
        {"ZNR_DRIVE_C", c_.path()}, {"ZNR_DRIVE_A", list}, {"ZNR_IMAGE_A", c.image}, {"LC_ALL", c.locale}};
    setup::StartHostLayers(setup::ForTests(env, c_.path(), std::move(vc)));
    EXPECT_EQ(shown->Statuses(), V{c.status}) << c.locale << ", ZNR_IMAGE_A=" << c.image;
  }
}

TEST_F(ChangerTest, DriveValuesThatNameImages) {
  FatImage img(ImagePath("A,B.IMG"), 360, "COMMA");
  FatImage second(ImagePath("SECOND.IMG"), 360, "SECOND");
  UseA(img.path());  // a whole value that exists is one image, comma or not
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), V{"COMMA"});
  FatImage third(ImagePath("THIRD.IMG"), 360, "THIRD");
  UseA(" " + second.path() + " , " + third.path() + ",");  // blanks around items and empty items do not count
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), V{"SECOND"});
  console().ScriptKey(0);
  console().ScriptKey(setup::kChangerScan);
  console().Script("z");
  EXPECT_EQ(GetKey(), 'z');
  EXPECT_EQ(console().Statuses(), V{"A: THIRD (2 of 2, THIRD.IMG)"});

}

// A changer from a list, a list file or a pattern: each entry that names no
// image is named and left out, and the others still make the drive.
TEST_F(ChangerTest, ChangerListsWithBadEntries) {
  FatImage second(ImagePath("SECOND.IMG"), 360, "SECOND");
  FatImage third(ImagePath("THIRD.IMG"), 360, "THIRD");
  const std::string missing = ImagePath("MISSING.IMG");
  const std::string dir = images_.path();
  images_.Write("list.txt", "SECOND.IMG\n\n  THIRD.IMG\r\nMISSING.IMG\n" + second.path() + "\n");
  const std::string left = "; left out of drive A:";
  struct Case {
    const char* name;
    std::string value;
    V problems;
    std::string status;  // the changer's; "" when A: is no changer
    bool drive;          // A: is set up
  } cases[] = {
      {"a missing image", missing, {"A: " + missing + ": does not exist"}, "", false},
      {"one missing of two", second.path() + "," + missing, {"A: " + missing + ": does not exist" + left},
       "A: SECOND (1 of 1, SECOND.IMG)", true},
      {"nothing named", ",,", {"A: no disk image or block device named"}, "", false},
      {"a directory among images", dir + "," + third.path(),
       {"A: " + dir + ": a directory, not a disk image (a changer lists image files)" + left},
       "A: THIRD (1 of 1, THIRD.IMG)", true},
      {"a pattern, expanded in byte order", dir + "/*.IMG", {}, "A: SECOND (1 of 2, SECOND.IMG)", true},
      {"a pattern that matches nothing", dir + "/*.XYZ", {"A: " + dir + "/*.XYZ: matches no file"}, "", false},
      {"a list file, relative to its folder", "@" + dir + "/list.txt", {"A: " + missing + ": does not exist" + left},
       "A: SECOND (1 of 3, SECOND.IMG)", true},
      {"a list file that does not exist", "@" + dir + "/none.txt", {"A: @" + dir + "/none.txt: does not exist"}, "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dos::Environment env = {{"ZNR_DRIVE_C", c_.path()}, {"ZNR_DRIVE_A", c.value}};
    EXPECT_EQ(setup::ConfigureDrives(env, c_.path()), c.problems);
    EXPECT_EQ(dos::DriveFor('A') != nullptr, c.drive);
    EXPECT_EQ(drives::ChangerStatus(), c.status);
  }
}

}  // namespace
}  // namespace znr::test

namespace znr::test {
namespace {

// Asked for by its label, the changer puts in the one image that has it,
// compared as the mount check compares labels; the labels are those read
// at the start.
TEST_F(ChangerTest, TheChangerPutsInTheImageWithTheLabel) {
  FatImage one(ImagePath("ONE.IMG"), 360, "ONE");
  FatImage lower(ImagePath("LOWER.IMG"), 360, "Lower");
  FatImage twinA(ImagePath("TWINA.IMG"), 360, "TWIN");
  FatImage twinB(ImagePath("TWINB.IMG"), 360, "TWIN");
  FatImage none(ImagePath("NONE.IMG"), 360);
  const std::string list =
      one.path() + "," + lower.path() + "," + twinA.path() + "," + twinB.path() + "," + none.path();
  auto vc = std::make_unique<platform::VirtualConsole>();
  setup::StartHostLayers(setup::ForTests({{"ZNR_DRIVE_C", c_.path()}, {"ZNR_DRIVE_A", list}}, c_.path(), std::move(vc)));
  using drives::Insertion;
  struct Case {
    const char* name;
    std::string label;  // as the selection has it: compared form
    Insertion::Outcome outcome;
    size_t holders;
    std::string status;
  } cases[] = {
      {"another image", dos::LabelComparedForm("lower"), Insertion::kPutIn, 1, "A: Lower (2 of 5, LOWER.IMG)"},
      {"the image that is in", dos::LabelComparedForm("LOWER"), Insertion::kAlreadyIn, 1,
       "A: Lower (2 of 5, LOWER.IMG)"},
      {"back to the first", dos::LabelComparedForm("ONE"), Insertion::kPutIn, 1, "A: ONE (1 of 5, ONE.IMG)"},
      {"on two images: nothing changes", dos::LabelComparedForm("TWIN"), Insertion::kSeveral, 2,
       "A: ONE (1 of 5, ONE.IMG)"},
      {"on none", dos::LabelComparedForm("ELSEWHERE"), Insertion::kNone, 0, "A: ONE (1 of 5, ONE.IMG)"},
      {"no label is no label asked for", dos::LabelComparedForm(""), Insertion::kNone, 0, "A: ONE (1 of 5, ONE.IMG)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Insertion in = drives::InsertLabelled('a', c.label);
    EXPECT_EQ(in.outcome, c.outcome);
    EXPECT_EQ(in.holders, c.holders);
    EXPECT_EQ(in.status, c.status);
  }
  EXPECT_EQ(drives::InsertLabelled('B', dos::LabelComparedForm("ONE")).outcome, Insertion::kNoChanger);

  // With the insertion off, the labels are never read and nothing is put in.
  setup::StartHostLayers(setup::ForTests({{"ZNR_DRIVE_C", c_.path()}, {"ZNR_DRIVE_A", list}, {"ZNR_CHANGER_AUTO", "off"}},
                                         c_.path(), std::make_unique<platform::VirtualConsole>()));
  EXPECT_EQ(drives::InsertLabelled('A', dos::LabelComparedForm("TWIN")).outcome, Insertion::kNoChanger);
  EXPECT_EQ(drives::ChangerStatus(), "A: ONE (1 of 5, ONE.IMG)");
}

}  // namespace
}  // namespace znr::test
