// Installing, reinstalling and removing the service against the in-memory
// service manager and files.
#include <functional>

#include "corvent/helper/payload_copy.hpp"

#include "install_fixture.hpp"

namespace corvent::helper::test {
namespace {

using Files = InMemoryPayloadFiles;
using Services = InMemoryServiceManager;

// Written out instead of taken from the identity, so that the parameter tables can use it and a
// change in the derived folder shows up as a failure.
const std::filesystem::path kInstallDir = "/pd/quendara/helper";

TEST_F(InstallFixture, InstallsTheVerifiedCopiesAndGrantsTheUser) {
    ASSERT_TRUE(install()) << install().error().display();
    for (const auto name : kPayloadFiles) {
        EXPECT_EQ(files.bytes(kInstallDir / std::string(name)), files.bytes(kCoreSource / std::string(name)));
    }
    EXPECT_EQ(files.bytes(kInstallDir / "ferrydock.exe"), "service image v1");
    EXPECT_EQ(files.bytes(kInstallDir / "bundle.sig.json"), files.bytes(kHelperSource / "bundle.sig.json"));
    // Parsed and compared as a configuration, so this test does not depend on the file's layout.
    EXPECT_EQ(HelperConfig::load(files.bytes(kInstallDir / "helper.json").value()), config);
    // Both levels are checked: rights on the inner folder alone would leave its parent open to
    // other accounts.
    for (const auto& folder : {brand_dir(), kInstallDir}) {
        EXPECT_EQ(files.sddl_of(folder), kInstallFolderSddl) << folder;
    }
    // service_settings describes the registration; the access list is applied as a step of its
    // own, so it is filled in here before comparing.
    auto expected = service_settings(identity, identity.install_dir / "ferrydock.exe");
    expected.dacl = service_dacl(kUserSid);
    EXPECT_EQ(services.service(identity.service_name), expected);
    // Installing registers the service but does not start it.
    EXPECT_EQ(services.state(identity.service_name), ServiceRunState::Stopped);
}

TEST(ServiceRegistration, RunsTheInstalledCopyAsTheServiceOfItsBrand) {
    const auto identity = HelperIdentity::from_brand("quendara", "/pd").value();
    const auto settings = service_settings(identity, "C:/Program Data/quendara/helper/ferrydock.exe");
    EXPECT_EQ(settings.name, "quendara-ferrydock");
    EXPECT_EQ(settings.display_name, "quendara Ferrydock");
    // Every argument is quoted. Without the quotes the space in "Program Data" would split the
    // path into two arguments.
    EXPECT_EQ(settings.command_line,
              "\"C:/Program Data/quendara/helper/ferrydock.exe\" \"service\" \"--brand\" \"quendara\"");
    // Entries for the system, the administrators and the one user. The user's LC, RP, WP and RC
    // let them query the status, start, stop and read the descriptor; the rights to reconfigure
    // (DC), delete (SD) or change the access list (WD) and owner (WO) are left to the
    // administrators.
    EXPECT_EQ(service_dacl("S-1-5-21-1-2-3-1001"),
              "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;LCRPWPRC;;;S-1-5-21-1-2-3-1001)");
}

// Each change failing: the error names its stage, and what the attempt made is gone again.
struct StageFailure {
    const char* what;
    std::function<void(Files&, Services&)> arrange;
    const char* text;
};

class InstallStageFailure : public InstallFixture, public ::testing::WithParamInterface<StageFailure> {};

TEST_P(InstallStageFailure, RollsBackEverythingItMade) {
    // Taken before the failure is arranged. The brand folder does not exist yet, so this is the
    // whole machine.
    const auto before = entries_outside_brand();
    GetParam().arrange(files, services);
    const auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), GetParam().text);
    EXPECT_FALSE(brand_left());
    // Equal counts mean that nothing is left inside the brand folder either, which the filtered
    // comparison below cannot see.
    EXPECT_EQ(entries().size(), before.size());
    EXPECT_TRUE(entries_outside_brand() == before);
    // Matters most for the access row, where the service was already registered when the failure
    // came and has to be deleted again.
    EXPECT_TRUE(services.names().empty());
}

// Captures by value, because the returned function runs inside the test, long after these
// parameters are gone.
std::function<void(Files&, Services&)> fail_file_step(Files::Step step, std::filesystem::path path) {
    return [step, path](Files& files, Services&) { files.fail_step(step, path, denied("in-memory")); };
}
std::function<void(Files&, Services&)> fail_service(Services::Step step) {
    return [step](Files&, Services& services) { services.fail(step, denied("in-memory")); };
}

// A row has to name the step the installer really uses for that path, or the failure does not fire
// and install succeeds. The descriptor and the configuration are written from memory, hence Write,
// while the executable and the payload files are copied. Several rows share a text because the
// message gives the stage and not the file.
INSTANTIATE_TEST_SUITE_P(
    EveryStage, InstallStageFailure,
    ::testing::Values(
        StageFailure{"brand folder", fail_file_step(Files::Step::CreateFolder, "/pd/quendara"),
                     "installation failed at: directory"},
        StageFailure{"install directory", fail_file_step(Files::Step::CreateFolder, kInstallDir),
                     "installation failed at: directory"},
        StageFailure{"executable", fail_file_step(Files::Step::CopyTo, kInstallDir / "ferrydock.exe"),
                     "installation failed at: copy"},
        StageFailure{"core", fail_file_step(Files::Step::CopyTo, kInstallDir / "mihomo.exe"),
                     "installation failed at: payload"},
        StageFailure{"last geodata", fail_file_step(Files::Step::CopyTo, kInstallDir / "ASN.mmdb"),
                     "installation failed at: payload"},
        StageFailure{"manifest", fail_file_step(Files::Step::CopyTo, kInstallDir / "manifest.json"),
                     "installation failed at: payload"},
        StageFailure{"descriptor", fail_file_step(Files::Step::Write, kInstallDir / "bundle.sig.json"),
                     "installation failed at: payload"},
        StageFailure{"config", fail_file_step(Files::Step::Write, kInstallDir / "helper.json"),
                     "installation failed at: config"},
        StageFailure{"registration", fail_service(Services::Step::Create), "installation failed at: service"},
        StageFailure{"access", fail_service(Services::Step::SetDacl), "installation failed at: service-access"}),
    [](const auto& info) {
        std::string name = info.param.what;
        // Test names may hold only letters, digits and underscores, so "brand folder" becomes
        // "brand_folder"; gtest rejects a name with a space.
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(InstallFixture, RefusesAnExecutableOverItsLimitAndRollsBack) {
    // One byte over the limit. put_release signs this image too, so its size is the one thing
    // wrong with it, and the error names the copy stage and not the payload.
    put_release(std::string(kServiceExecutableMaxBytes + 1, 'x'), {"core v1", "geoip v1", "geosite v1", "asn v1"});
    const auto before = entries();
    const auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "installation failed at: copy");
    EXPECT_TRUE(entries() == before);
    EXPECT_TRUE(services.names().empty());
}

// Refusals before the first change: nothing on the machine differs afterwards.
struct Refusal {
    const char* what;
    // Takes the whole fixture, because rows also change the trusted keys and the service manager,
    // not just the files.
    std::function<void(InstallFixture&)> arrange;
    const char* text;
};


class InstallRefused : public InstallFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(InstallRefused, ChangesNothing) {
    GetParam().arrange(*this);
    // Taken after arrange, which itself changes the machine; a snapshot from before would report
    // the arrangement as a change made by install.
    const auto before = entries();
    const auto services_before = services.names();
    const auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), GetParam().text);
    EXPECT_TRUE(entries() == before);
    EXPECT_EQ(services.names(), services_before);
}

// Declared here because the table below calls it ahead of its definition.
void replace_file(InstallFixture& f, const std::filesystem::path& path, std::string bytes);

INSTANTIATE_TEST_SUITE_P(
    BeforeAnyChange, InstallRefused,
    ::testing::Values(
        Refusal{"not_admin", [](InstallFixture& f) { f.services.set_admin(false); },
                "administrator rights are required"},
        Refusal{"service_exists",
                [](InstallFixture& f) { f.services.put({"quendara-ferrydock", "other", "other.exe", "D:"}); },
                "the helper service is already installed"},
        Refusal{"brand_folder_exists",
                [](InstallFixture& f) {
                    // The folder holds somebody's file, and the unchanged snapshot shows that the
                    // refusal leaves it in place.
                    f.files.put_folder("/pd/quendara");
                    f.files.put_file("/pd/quendara/notes", "someone's");
                },
                "the brand data directory already exists; remove it first"},
        Refusal{"brand_folder_is_a_link", [](InstallFixture& f) { f.files.put_link("/pd/quendara", "/client"); },
                "the brand data directory already exists; remove it first"},
        Refusal{"core_file_differs_from_manifest",
                [](InstallFixture& f) { replace_file(f, kCoreSource / "GEOSITE.dat", "tampered"); },
                "installation failed at: payload"},
        Refusal{"no_descriptor", [](InstallFixture& f) { (void)f.files.remove(kHelperSource / "bundle.sig.json"); },
                "installation failed at: payload"},
        Refusal{"descriptor_signed_by_another_key", [](InstallFixture& f) { f.keys = TestSigner().keys(); },
                "installation failed at: payload"},
        Refusal{"descriptor_for_another_executable",
                [](InstallFixture& f) { replace_file(f, InstallFixture::running_exe(), "another image"); },
                "installation failed at: payload"},
        Refusal{"descriptor_for_another_payload",
                [](InstallFixture& f) {
                    // A consistent payload of its own that the descriptor does not vouch for.
                    const std::array<std::string, 4> other{"core x", "geoip x", "geosite x", "asn x"};
                    for (std::size_t i = 0; i < 4; ++i) {
                        replace_file(f, kCoreSource / std::string(kPayloadFiles[i]), other[i]);
                    }
                    // With the old manifest still there, this row would merely repeat the hash
                    // mismatch of core_file_differs_from_manifest.
                    replace_file(f, kCoreSource / "manifest.json", manifest_of(other));
                },
                "installation failed at: payload"}),
    [](const auto& info) { return std::string(info.param.what); });

void replace_file(InstallFixture& f, const std::filesystem::path& path, std::string bytes) {
    f.files.put_file(path, std::move(bytes));
}

// Another program of the same user changes the sources after they were
// checked and before they are copied: the copies are what counts.
struct Swap {
    const char* what;
    std::filesystem::path trigger;  // the copy before which the swap happens
    std::function<void(Files&)> swap;
};

class InstallSourceSwap : public InstallFixture, public ::testing::WithParamInterface<Swap> {};

TEST_P(InstallSourceSwap, IsRefusedAndRolledBack) {
    const auto& swap = GetParam();
    bool swapped = false;
    // The hook receives the source path just before a copy. By then the checks on the sources have
    // passed, so a refusal has to come from looking at the copies. The flag makes the swap happen
    // once.
    files.before_copy([&](const std::filesystem::path& from) {
        if (from != swap.trigger || swapped) return;
        swapped = true;
        swap.swap(files);
    });
    const auto result = install();
    // Guards against an empty test: if the trigger were not copied, the sources would stay as
    // signed and the row would prove nothing.
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(result);
    // The swapped executable is reported as payload too: copying it succeeds, and it is the
    // comparison with the descriptor that fails.
    EXPECT_EQ(result.error().display(), "installation failed at: payload");
    EXPECT_FALSE(brand_left());
    EXPECT_TRUE(services.names().empty());
}

INSTANTIATE_TEST_SUITE_P(
    BetweenCheckAndCopy, InstallSourceSwap,
    ::testing::Values(
        Swap{"executable", InstallFixture::running_exe(),
             [](Files& files) { files.put_file(InstallFixture::running_exe(), "planted image"); }},
        Swap{"whole_payload", kCoreSource / "mihomo.exe",
             [](Files& files) {
                 // These files agree with their own manifest, so hashing the copies against the
                 // copied manifest would pass. It takes the signed descriptor to tell them from
                 // the release.
                 const std::array<std::string, 4> planted{"planted core", "g1", "g2", "g3"};
                 for (std::size_t i = 0; i < 4; ++i) {
                     files.put_file(kCoreSource / std::string(kPayloadFiles[i]), planted[i]);
                 }
                 files.put_file(kCoreSource / "manifest.json", manifest_of(planted));
             }},
        Swap{"core_for_a_link", kCoreSource / "mihomo.exe",
             [](Files& files) {
                 // The target holds other bytes than the release, so the row must be refused
                 // whether the link itself is rejected or its target is read.
                 files.put_file("/elsewhere", "planted core");
                 files.put_link(kCoreSource / "mihomo.exe", "/elsewhere");
             }}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- removal ----

TEST_F(InstallFixture, UninstallLeavesNothingItMadeAndTouchesNothingElse) {
    // A neighbour of the brand folder, to show that removal does not reach further up than the
    // brand.
    files.put_folder("/pd/other");
    files.put_file("/pd/other/file", "kept");
    const auto before = entries();
    ASSERT_TRUE(install());
    // Added after installation, so removal has to clear the folder's actual contents and not just
    // a list of the files it installed.
    files.put_folder(kInstallDir / "run");  // the service's own run folder
    files.put_file(kInstallDir / "run" / "helper.log", "log");
    ASSERT_TRUE(uninstall()) << uninstall().error().display();
    EXPECT_TRUE(services.names().empty());
    EXPECT_TRUE(entries() == before);
}

// A missing service and a missing folder are no errors, so removal can be repeated or run after a
// partial one.
TEST_F(InstallFixture, UninstallWithNothingInstalledSucceeds) {
    const auto before = entries();
    EXPECT_TRUE(uninstall());
    EXPECT_TRUE(entries() == before);
}

// Links where the installation made folders or files are deleted themselves;
// what they point to stays.
struct PlantedLink {
    const char* what;
    std::filesystem::path link;
};

class UninstallPlantedLink : public InstallFixture, public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(UninstallPlantedLink, DeletesTheLinkNotItsTarget) {
    // In the brand_folder row the link stands in for the whole installation, and install would
    // refuse to run over it. In the other rows the link is planted inside a real installation.
    if (GetParam().link != brand_dir()) {
        ASSERT_TRUE(install());
    }
    files.put_folder("/victim");
    files.put_file("/victim/system.dll", "precious");
    files.put_link(GetParam().link, "/victim");
    ASSERT_TRUE(uninstall());
    // Asks about the link's own path; the next check shows that the file behind it survived, so
    // the deletion did not follow the link.
    EXPECT_EQ(files.entry_kind(GetParam().link), EntryKind::Missing);
    EXPECT_EQ(files.bytes("/victim/system.dll"), "precious");
    EXPECT_FALSE(brand_left());
}

// Covers three depths: the brand folder itself, a folder inside the installation that install does
// not create, and a file that it does.
INSTANTIATE_TEST_SUITE_P(Anywhere, UninstallPlantedLink,
                         ::testing::Values(PlantedLink{"brand_folder", "/pd/quendara"},
                                           PlantedLink{"run_folder", kInstallDir / "run"},
                                           PlantedLink{"payload_file", kInstallDir / "GEOIP.metadb"}),
                         [](const auto& info) { return std::string(info.param.what); });

// A running service is stopped first; one that does not stop is deleted after the polls all the same.
struct RunningService {
    const char* what;
    // How many state queries pass before the service reports that it has stopped; the row named
    // never uses -1 for a service that keeps running.
    int stops_after;
    int sleeps;
};

class UninstallRunning : public InstallFixture, public ::testing::WithParamInterface<RunningService> {};

TEST_P(UninstallRunning, StopsThenDeletes) {
    ASSERT_TRUE(install());
    // install leaves the service stopped, so the same settings are registered again as a service
    // that is still running.
    services.put(services.service(identity.service_name).value(), ServiceRunState::NotStopped);
    services.stops_after_queries(GetParam().stops_after);
    ASSERT_TRUE(uninstall());
    EXPECT_TRUE(services.stop_sent(identity.service_name));
    // One wait for each query that finds the service still running: stopping at once gives 0,
    // stopping after three queries gives 3, and a service that does not stop uses up all
    // kStopPolls.
    EXPECT_EQ(sleeps, GetParam().sleeps);
    EXPECT_TRUE(services.names().empty());
    EXPECT_FALSE(brand_left());
}

INSTANTIATE_TEST_SUITE_P(Stops, UninstallRunning,
                         ::testing::Values(RunningService{"at_once", 0, 0}, RunningService{"after_three_polls", 3, 3},
                                           RunningService{"never", -1, kStopPolls}),
                         [](const auto& info) { return std::string(info.param.what); });

struct RemovalFailure {
    const char* what;
    std::function<void(Files&, Services&)> arrange;
    const char* text;
};

class UninstallFailure : public InstallFixture, public ::testing::WithParamInterface<RemovalFailure> {};

TEST_P(UninstallFailure, NamesItsStage) {
    ASSERT_TRUE(install());
    // Arranged after the installation, so that the planted failure hits the removal and not the
    // setup.
    GetParam().arrange(files, services);
    const auto result = uninstall();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), GetParam().text);
}

// Being denied the service manager is reported as missing administrator rights and not as a stage;
// the other two rows name the stage that failed.
INSTANTIATE_TEST_SUITE_P(
    EveryStage, UninstallFailure,
    ::testing::Values(
        RemovalFailure{"manager", fail_service(Services::Step::OpenManager), "administrator rights are required"},
        RemovalFailure{"delete", fail_service(Services::Step::Remove), "installation failed at: delete-service"},
        RemovalFailure{"folder", fail_file_step(Files::Step::Remove, "/pd/quendara"),
                       "installation failed at: remove-directory"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- reinstallation ----

class ReinstallFixture : public InstallFixture {
protected:
    // The order matters: the snapshots are taken while version 1 is installed, and only then does
    // version 2 replace the client's resources. The installed copies stay at version 1 until
    // reinstall runs. If install fails here, gtest skips the test body.
    void SetUp() override {
        ASSERT_TRUE(install());
        installed_ = entries();
        installed_service_ = services.service(identity.service_name).value();
        put_release("service image v2", {"core v2", "geoip v2", "geosite v2", "asn v2"});
    }
    void expect_old_installation_back() {
        EXPECT_EQ(services.service(identity.service_name), installed_service_);
        for (const auto& [path, entry] : installed_) {
            // Skips what lies outside the brand folder, above all the client's resources, which by
            // now hold version 2. The parent /pd gives ".." and is skipped, while the brand folder
            // gives "." and is compared.
            if (path.lexically_relative(brand_dir()).begin()->string() == "..") continue;
            // An ASSERT, because at() below would throw for a missing path.
            ASSERT_TRUE(entries().contains(path)) << path;
            EXPECT_EQ(entries().at(path), entry) << path;
        }
        // The snapshot records a folder just as a folder, so its access rights need a check of
        // their own.
        for (const auto& folder : {brand_dir(), kInstallDir}) {
            EXPECT_EQ(files.sddl_of(folder), kInstallFolderSddl) << folder;
        }
        // The brand folder must be the sole entry directly under /pd; anything beside it would be
        // a leftover of the exchange.
        for (const auto& [path, _] : entries()) {
            if (path.parent_path() == "/pd") {
                EXPECT_EQ(path, brand_dir());
            }
        }
    }
    Entries installed_;
    ServiceSettings installed_service_;
};

TEST_F(ReinstallFixture, ReplacesTheInstallationAndLeavesNothingAside) {
    ASSERT_TRUE(reinstall()) << reinstall().error().display();
    EXPECT_EQ(files.bytes(kInstallDir / "ferrydock.exe"), "service image v2");
    EXPECT_EQ(files.bytes(kInstallDir / "mihomo.exe"), "core v2");
    EXPECT_TRUE(services.service(identity.service_name).has_value());
    // The old installation is moved out of the way during the exchange; this shows that it is
    // deleted once the new one stands.
    for (const auto& [path, _] : entries()) {
        if (path.parent_path() == "/pd") {
            EXPECT_EQ(path, brand_dir());
        }
    }
}

// The new payload is judged before the old service is touched: no stop is sent, so a bad release
// costs no downtime.
TEST_F(ReinstallFixture, RefusedPayloadLeavesTheInstalledServiceUntouched) {
    files.put_file(kCoreSource / "ASN.mmdb", "tampered");
    const auto result = reinstall();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "installation failed at: payload");
    EXPECT_FALSE(services.stop_sent(identity.service_name));
    expect_old_installation_back();
}

class ReinstallFailure : public ReinstallFixture, public ::testing::WithParamInterface<StageFailure> {};

TEST_P(ReinstallFailure, PutsTheOldInstallationBack) {
    GetParam().arrange(files, services);
    const auto result = reinstall();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), GetParam().text);
    expect_old_installation_back();
}

// The first row fails while the old brand folder is being renamed away, the others while the new
// installation is being built in its place. Either way the old files, folder rights and service
// registration must be back afterwards.
INSTANTIATE_TEST_SUITE_P(
    AfterTheOldOneIsAside, ReinstallFailure,
    ::testing::Values(
        StageFailure{"set_aside", fail_file_step(Files::Step::RenameFrom, "/pd/quendara"),
                     "installation failed at: remove-directory"},
        StageFailure{"directory", fail_file_step(Files::Step::CreateFolder, kInstallDir),
                     "installation failed at: directory"},
        StageFailure{"copy", fail_file_step(Files::Step::CopyTo, kInstallDir / "ferrydock.exe"),
                     "installation failed at: copy"},
        StageFailure{"config", fail_file_step(Files::Step::Write, kInstallDir / "helper.json"),
                     "installation failed at: config"},
        StageFailure{"service",
                     [](Files&, Services& services) {
                         // The old service must be registered again after this failure, and a
                         // failure still in force would refuse that too; hence the extra argument
                         // 1, which fail_service does not pass.
                         services.fail(Services::Step::Create, denied("CreateServiceW"), 1);
                     },
                     "installation failed at: service"},
        StageFailure{"service_access",
                     [](Files&, Services& services) {
                         // As in the row above: the old service needs its access list set again,
                         // so the failure must not outlast the first attempt.
                         services.fail(Services::Step::SetDacl, denied("SetServiceObjectSecurity"), 1);
                     },
                     "installation failed at: service-access"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace corvent::helper::test
