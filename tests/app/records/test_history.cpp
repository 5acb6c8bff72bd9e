// History files on the manual clock: the rebuilt kinds, the dated kinds through
// their day rolls, restarts and clock steps, the captures and the point-table
// check; every file produced is passed through the independent checker.
#include "hs_fixture.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "console_capture.h"
#include "soe.h"
#include "run_stu.h"
#include "hs_file_priv.h"
#include "hs_list_priv.h"
#include "hs_app_priv.h"
#include "hs_log_priv.h"
#include "whole_write.h"

using hs_test::History;

namespace {

std::string fixed_kind(int kind, const std::string& name) { return std::string(history_file_dir[kind]) + name; }

TEST_F(History, EmptyRebuiltFilesBothForms)
{
    init_hs_file(0);
    EXPECT_EQ(read(fixed_kind(HS_KIND_SOE, "soe.msg")),
              "文件头：soe.msg,v1.0\r\nPL-TERM-0000000000000001,0000,02\r\n\n");
    EXPECT_EQ(read(fixed_kind(HS_KIND_ULOG, "ulog.msg")), "文件头：PL-TERM-0000000000000001,0000\r\n\n");
    std::string rep;
    EXPECT_EQ(check(&rep), 0) << rep;
    set_form(false);
    init_hs_file(1);
    EXPECT_FALSE(exists(fixed_kind(HS_KIND_SOE, "soe.msg"))) << "a form change empties the directory";
    const std::string x = read(fixed_kind(HS_KIND_SOE, "soe.xml"));
    EXPECT_EQ(x, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DataFile>\r\n"
                 " <Header fileType=\"SOE\" fileVer=\"1.00\" devName=\"PLW-1\" />\r\n"
                 " <DataRec num=\"0000\">\r\n </DataRec>\r\n</DataFile>\r\n");
    EXPECT_EQ(check(&rep), 0) << rep;
}

// Events and remote-control steps, recorded and rebuilt; a device model with
// XML's special characters comes back intact through a strict parser.
TEST_F(History, EventsAndCommandsInBothForms)
{
    set_ids("PL-TERM-0000000000000001", "A&B<\"C\"");
    for (bool msg : {true, false}) {
        set_form(msg);
        init_hs_file(1);
        EVENT_STRUCT ev{};
        ev.ev_type = SOE_TYPE_LNK;
        ev.ev_code = 0x0123;
        ev.ev_value = 1;
        ev.ts.tv_sec = _mktime(2025, 12, 31, 10, 7, 5);
        ev.ts.tv_nsec = 123456789;
        refresh_soe_file(&ev);
        ev.ev_value = 0;
        g_run_stu.bHmiRmtTest = 1;
        tRunSet[0].bTT_RmtTest = 1;
        refresh_soe_file(&ev);
        g_run_stu.bHmiRmtTest = 0;
        tRunSet[0].bTT_RmtTest = 0;
        refresh_co_file(101, 46, 4, 0x6001, 6, 2);   // execute, double command on
        refresh_co_file(0, 46, 4, 0x6001, 7, 2);     // execute confirmed
        refresh_co_file(0, 46, 4, 0x6001, 10, 2);    // terminated
        refresh_co_file(101, 45, 3, 0x6002, 6, 2);   // single command 2: not recorded
        ASSERT_EQ(init_hs_file_event(0), 0);
        ASSERT_EQ(init_hs_file_event(1), 0);
        std::string rep;
        EXPECT_EQ(check(&rep, "A&B<\"C\""), 0) << rep;
        if (msg) {
            const std::string soe = read(fixed_kind(HS_KIND_SOE, "soe.msg"));
            EXPECT_NE(soe.find("第0001条SOE：0x0123,2,2025-12-31 10:07:05.123\r\n第0002条SOE：0x0123,129,"),
                      std::string::npos)
                << soe;
            const std::string co = read(fixed_kind(HS_KIND_CO, "co.msg"));
            EXPECT_NE(co.find(",0003,02\r\n"), std::string::npos) << co;
            EXPECT_NE(co.find("：0x6001,执行    ,合,"), std::string::npos);
            EXPECT_NE(co.find("：0x6001,执行确认,合,"), std::string::npos);
            EXPECT_NE(co.find("：0x6001,执行结束,合,"), std::string::npos);
        }
    }
}

TEST_F(History, CoStageCodesByStep)
{
    const struct {
        int master, op, cot, stage;
    } cases[] = {
        {101, 3, 6, 0}, {101, 4, 6, 1}, {101, 5, 8, 2}, {101, 9, 6, 0}, {0, 3, 7, 3}, {0, 4, 7, 4},
        {0, 3, 47, 6},  {0, 5, 9, 5},   {0, 4, 10, 7},  {0, 1, 7, 0},
    };
    init_hs_file(0);
    for (const auto& c : cases) {
        const uint32_t before = coList.listNum;
        refresh_co_file(c.master, 45, c.op, 0x6001, c.cot, 1);
        ASSERT_EQ(coList.listNum, before + 1);
        uint8_t r[12];
        ASSERT_EQ(readListData(&coList, coList.listNum, r), 12);
        EXPECT_EQ(r[11], c.stage) << c.master << " " << c.op << " " << c.cot;
        EXPECT_EQ(r[0], 0x60);
        EXPECT_EQ(r[1], 0x01);
    }
}

TEST_F(History, CoRecordWithBadStageLeavesNoFile)
{
    init_hs_file(0);
    uint8_t r[12] = {0x60, 0x01};
    r[11] = 8;
    writeListData(&coList, r);
    EXPECT_EQ(create_event_rcd_file(1), -5);
    init_hs_file(1);
    EXPECT_EQ(init_hs_file_event(1), -5);
    EXPECT_FALSE(exists(fixed_kind(HS_KIND_CO, "co.msg")));
}

TEST_F(History, HistoryOffRecordsNothing)
{
    init_hs_file(0);
    tRunSet[0].bTT_HistoryFile = 0;
    EVENT_STRUCT ev{};
    ev.ev_type = SOE_TYPE_LNK;
    ev.ev_code = 5;
    refresh_soe_file(&ev);
    refresh_co_file(101, 45, 3, 1, 6, 1);
    EXPECT_EQ(soeList.listNum, 0u);
    EXPECT_EQ(coList.listNum, 0u);
    load_hs_log_rcd(10, 1, nullptr, "x", 1);
    for (int i = 0; i < 60; ++i) hisory_file_app();
    EXPECT_EQ(hs_log_queue_num(), 1) << "entries wait while the history is off";
}

// Device items: an unreadable model gives "TLN562"; a 23-character terminal ID is
// used as it is where it is not checked and replaced by 24 'X' where it is.
TEST_F(History, DeviceItemsCheckedAndUnchecked)
{
    iec_fixedset_reset();
    set_form(false);
    init_hs_file(1);
    EXPECT_NE(read(fixed_kind(HS_KIND_SOE, "soe.xml")).find("devName=\"TLN562\""), std::string::npos);
    set_ids("PL-TERM-000000000000001", "PLW-1");
    init_hs_file(1);
    EXPECT_NE(read(fixed_kind(HS_KIND_ULOG, "ulog.xml")).find("devID=\"XXXXXXXXXXXXXXXXXXXXXXXX\""), std::string::npos);
    set_form(true);
    init_hs_file(1);
    EXPECT_NE(read(fixed_kind(HS_KIND_SOE, "soe.msg")).find("\r\nPL-TERM-000000000000001,0000,02"), std::string::npos);
    EXPECT_NE(read(fixed_kind(HS_KIND_FLOWREV, "flowrev.msg")).find("\r\nXXXXXXXXXXXXXXXXXXXXXXXX,251231,02"),
              std::string::npos);
    EXPECT_NE(read(fixed_kind(HS_KIND_FRZ, "frz20251231.msg")).find("\r\nXXXXXXXXXXXXXXXXXXXXXXXX,251231,"),
              std::string::npos);
    std::string rep;
    EXPECT_EQ(check(&rep), 0) << rep;
}

// FIXPT created at 10:07 has no section; 10:15 writes section 1; a restart at
// 10:20 continues the file; both forms.
TEST_F(History, FixedIntervalSectionsAndRestart)
{
    for (bool msg : {true, false}) {
        set_form(msg);
        hs_app_reset_run_state();
        at(2025, 12, 31, 10, 7, 0);
        init_hs_file(1);
        const std::string name = fixed_kind(HS_KIND_FIXPT, msg ? "fixpt20251231.msg" : "fixpt20251231.xml");
        std::string f = read(name);
        EXPECT_NE(f.find(msg ? ",251231,000,02\n" : "sectNum=\"000\""), std::string::npos) << f;
        current(0, 12.5);
        tick(2025, 12, 31, 10, 7, 1);
        tick(2025, 12, 31, 10, 14, 59);
        tick(2025, 12, 31, 10, 15, 0);
        tick(2025, 12, 31, 10, 15, 1);
        f = read(name);
        EXPECT_NE(f.find(msg ? ",251231,001,02\r\n第01节定点数据：0004,2025-12-31 10:15:00.000,0x4001,00012.500,"
                             : "sectNum=\"001\""),
                  std::string::npos)
            << f;
        // Restart at 10:20: today's file goes on with section 2 at 10:30.
        hs_app_reset_run_state();
        at(2025, 12, 31, 10, 20, 0);
        init_hs_file(0);
        tick(2025, 12, 31, 10, 20, 0);
        current(0, 20.0);
        tick(2025, 12, 31, 10, 30, 0);
        f = read(name);
        EXPECT_NE(f.find(msg ? ",002,02\r\n" : "sectNum=\"002\""), std::string::npos) << f;
        EXPECT_NE(f.find(msg ? "第02节定点数据：0004,2025-12-31 10:30:00.000,0x4001,00020.000" : "<DataRec sect=\"2\""),
                  std::string::npos)
            << f;
        std::string rep;
        EXPECT_EQ(check(&rep), 0) << rep;
    }
}

// A new section, a new count or the minute's extremes replace the dated file
// whole: another name linked to the previous file keeps the previous bytes (a
// rewrite in place would change them), and no temporary name stays behind.
TEST_F(History, DatedFilesAreReplacedNotRewrittenInPlace)
{
    struct Case {
        int kind;
        const char* name;
        int until_min, until_s;   // ticks from 10:07:01 up to this time
    };
    const Case cases[] = {
        {HS_KIND_FIXPT, "fixpt20251231.msg", 15, 1},   // section 1 at 10:15
        {HS_KIND_EXV, "exv20251231.msg", 8, 59},       // the changed extremes a minute on
    };
    for (const Case& c : cases) {
        set_form(true);
        hs_app_reset_run_state();
        at(2025, 12, 31, 10, 7, 0);
        init_hs_file(1);
        current(0, 12.5);
        tick(2025, 12, 31, 10, 7, 0);
        const std::string name = fixed_kind(c.kind, c.name);
        const std::string before = read(name);
        ASSERT_FALSE(before.empty()) << c.name;
        const std::string keep = name + ".keep";
        ::unlink(root.path(keep).c_str());
        ASSERT_EQ(::link(root.path(name).c_str(), root.path(keep).c_str()), 0) << c.name;
        current(0, 30.0);
        for (int m = 7; m <= c.until_min; ++m)
            for (int sec = (m == 7 ? 1 : 0); sec <= (m == c.until_min ? c.until_s : 59); ++sec)
                tick(2025, 12, 31, 10, m, sec);
        EXPECT_NE(read(name), before) << c.name << ": the file was written";
        EXPECT_EQ(read(keep), before) << c.name << ": the previous file is untouched";
        ::unlink(root.path(keep).c_str());
        DIR* d = ::opendir(root.path(name.substr(0, name.rfind('/'))).c_str());
        ASSERT_NE(d, nullptr);
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                EXPECT_NE(e->d_name[0], '.') << c.name << ": " << e->d_name;
        ::closedir(d);
        std::string rep;
        EXPECT_EQ(check(&rep), 0) << rep;
    }
}

// A rebuilt file is written whole under a fresh name and renamed over what
// stood at its name: a link there, or at the fixed name earlier builds wrote
// first (".soe.msg.tmp"), is replaced, never written through.
TEST_F(History, ARebuiltFileIsWrittenWholeWhateverStandsAtItsNames)
{
    init_hs_file(0);
    WholeWrite w;
    w.file = root.path(fixed_kind(HS_KIND_SOE, "soe.msg"));
    w.old_temps = {root.path(fixed_kind(HS_KIND_SOE, ".soe.msg.tmp"))};
    w.outside = root.path("/outside.bin");
    w.write = [] { EXPECT_EQ(create_event_rcd_file(0), 0); };
    w.want = [] { return std::string("文件头：soe.msg,v1.0\r\nPL-TERM-0000000000000001,0000,02\r\n\n"); };
    w.mode = 0755;
    expect_whole_writes(w);

    // A rebuild that cannot be written whole (the file-size limit) keeps the old
    // file, leaves nothing beside it and says so once, naming the file and why.
    const std::string soe = fixed_kind(HS_KIND_SOE, "soe.msg");
    const std::string before = read(soe);
    const std::set<std::string> names = test_dir_names(root.path(history_file_dir[HS_KIND_SOE]));
    ConsoleCapture con;
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = saved;
    lim.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    const int r1 = create_event_rcd_file(0), r2 = create_event_rcd_file(0);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old);
    EXPECT_EQ(r1, -7);
    EXPECT_EQ(r2, -7);
    EXPECT_EQ(con.take(), "write /app/HISTORY/SOE/soe.msg failed: File too large\r\n");
    EXPECT_EQ(read(soe), before);
    EXPECT_EQ(test_dir_names(root.path(history_file_dir[HS_KIND_SOE])), names);
}

// Earlier builds rebuilt a history file through ".<file>.tmp": a cut left it
// behind. The (re)initialisation removes such a name of one of the kind's files
// (either form, a dated kind's of any date) in the kind's own directory, and
// nothing else: a user's hidden ".notes.tmp", another kind's name, another
// user's entry. The fresh names of whole-file writes and moves are the start's
// first step's (app_drop_temporaries), taken before any thread runs.
TEST_F(History, TheRebuildTemporariesOfEarlierBuildsAreRemovedAndNothingElse)
{
    set_form(true);
    hs_app_reset_run_state();
    at(2025, 12, 31, 10, 7, 0);
    init_hs_file(1);
    tick(2025, 12, 31, 10, 7, 0);
    const std::string own[] = {
        fixed_kind(HS_KIND_CO, ".co.msg.tmp"), fixed_kind(HS_KIND_EXV, ".exv20251230.msg.tmp"),
        fixed_kind(HS_KIND_SOE, ".soe.xml.tmp"), fixed_kind(HS_KIND_FRZ, ".frz20240101.xml.tmp")};
    const std::string others[] = {
        fixed_kind(HS_KIND_SOE, ".notes"), fixed_kind(HS_KIND_SOE, ".notes.tmp"),
        fixed_kind(HS_KIND_SOE, ".co.msg.tmp"), fixed_kind(HS_KIND_EXV, ".exvXXXXXXXX.msg.tmp"),
        fixed_kind(HS_KIND_ULOG, ".ulog.msg.mvtmp.x9Y8z7")};
    const std::string theirs = fixed_kind(HS_KIND_FLOWREV, ".flowrev.msg.tmp");
    for (const std::string& f : own) ASSERT_TRUE(test_write_file(root.path(f), "half")) << f;
    for (const std::string& f : others) ASSERT_TRUE(test_write_file(root.path(f), "kept")) << f;
    const bool root_user = ::geteuid() == 0;
    if (root_user) {
        ASSERT_TRUE(test_write_file(root.path(theirs), "another user's"));
        ASSERT_EQ(::chown(root.path(theirs).c_str(), 4321, 4321), 0);
    }
    const std::string soe = fixed_kind(HS_KIND_SOE, "soe.msg");
    const std::string before = read(soe);
    ASSERT_FALSE(before.empty());
    hs_app_reset_run_state();
    init_hs_file(0);
    for (const std::string& f : own) EXPECT_FALSE(test_file_exists(root.path(f))) << f;
    for (const std::string& f : others) EXPECT_TRUE(test_file_exists(root.path(f))) << f << ": not the history's";
    if (root_user) EXPECT_TRUE(test_file_exists(root.path(theirs))) << "another user's";
    EXPECT_EQ(read(soe), before);
    EXPECT_EQ(hs_drop_temporaries(), 0);
}

// Midnight: yesterday's EXV holds the day's extremes, FIXPT of the new day has
// section 1 at 00:00, FRZ of the old day ends with the 00:00 quarter-hour and
// day sections; the new FRZ counts its own sections. Energy of every switch.
TEST_F(History, MidnightRollInBothForms)
{
    for (bool msg : {true, false}) {
        set_form(msg);
        hs_app_reset_run_state();
        current(0, 1.0);
        g_sw[0].dd[0].fv = 10.0f;
        g_sw[1].dd[0].fv = 20.0f;
        g_sw[0].dd[16 - 16].fv = 10.0f;
        at(2025, 12, 31, 23, 59, 30);
        init_hs_file(1);
        tick(2025, 12, 31, 23, 59, 30);
        current(0, 5.0);
        tick(2025, 12, 31, 23, 59, 45);
        current(0, 2.0);
        tick(2025, 12, 31, 23, 59, 59);
        g_sw[0].dd[0].fv = 11.0f;
        g_sw[1].dd[0].fv = 21.0f;
        tick(2026, 1, 1, 0, 0, 0);
        current(0, 9.0);
        tick(2026, 1, 1, 0, 0, 10);
        const char* ext = msg ? ".msg" : ".xml";
        const std::string exv = read(fixed_kind(HS_KIND_EXV, std::string("exv20251231") + ext));
        if (msg) {
            EXPECT_NE(exv.find("最大值：0004,0x4001,00005.000,2025-12-31 23:59:45.000,"), std::string::npos) << exv;
        } else {
            EXPECT_NE(exv.find("<DI max=\"00005.000\" max_tm=\"251231_235945\""), std::string::npos) << exv;
        }
        const std::string fix = read(fixed_kind(HS_KIND_FIXPT, std::string("fixpt20260101") + ext));
        EXPECT_NE(fix.find(msg ? ",260101,001,02\r\n第01节定点数据：0004,2026-01-01 00:00:00.000,"
                               : "<DataRec sect=\"1\" tm=\"260101_000000\">"),
                  std::string::npos)
            << fix;
        const std::string frz_old = read(fixed_kind(HS_KIND_FRZ, std::string("frz20251231") + ext));
        const std::string frz_new = read(fixed_kind(HS_KIND_FRZ, std::string("frz20260101") + ext));
        if (msg) {
            // The day freeze reads the previous second's live values, of both switches.
            EXPECT_NE(frz_old.find("第01节冻结数据：0002,2026-01-01 00:00:00.000,0x6411,00010.000,0x6421,00020.000"),
                      std::string::npos)
                << frz_old;
            EXPECT_NE(frz_old.find("第02节冻结数据：0002,2026-01-01 00:00:00.000,0x6412,00010.000,0x6422,00020.000\n"),
                      std::string::npos)
                << frz_old;
            EXPECT_NE(frz_new.find(",260101,002,02\r\n"), std::string::npos) << frz_new;
        } else {
            EXPECT_NE(frz_old.find("<DataRec type=\"DayFrz\" tm=\"260101_000000\">"), std::string::npos) << frz_old;
            EXPECT_NE(frz_new.find("sectNum=\"001\""), std::string::npos) << frz_new;
        }
        // The 00:15 append keeps the day section of the new file.
        tick(2026, 1, 1, 0, 15, 0);
        const std::string frz_after = read(fixed_kind(HS_KIND_FRZ, std::string("frz20260101") + ext));
        EXPECT_NE(frz_after.find(msg ? "第03节冻结数据" : "sect=\"2\""), std::string::npos) << frz_after;
        EXPECT_NE(frz_after.find(msg ? "第02节冻结数据" : "type=\"DayFrz\" tm"), std::string::npos) << frz_after;
        std::string rep;
        EXPECT_EQ(check(&rep), 0) << rep;
    }
}

// A restart keeps the extremes already recorded for the day.
TEST_F(History, RestartKeepsTodaysExtremes)
{
    for (bool msg : {true, false}) {
        set_form(msg);
        hs_app_reset_run_state();
        at(2025, 12, 31, 10, 7, 0);
        init_hs_file(1);
        current(0, 50.0);
        tick(2025, 12, 31, 10, 7, 0);
        current(0, 80.0);
        tick(2025, 12, 31, 10, 7, 1);
        for (int s = 2; s <= 62; ++s) tick(2025, 12, 31, 10, 8, s % 60);   // the minute's rewrite
        hs_app_reset_run_state();
        current(0, 60.0);
        at(2025, 12, 31, 10, 20, 0);
        init_hs_file(0);
        tick(2025, 12, 31, 10, 20, 0);
        const std::string exv = read(fixed_kind(HS_KIND_EXV, msg ? "exv20251231.msg" : "exv20251231.xml"));
        EXPECT_NE(exv.find(msg ? "0x4001,00080.000,2025-12-31 10:07:01.000" : "max=\"00080.000\" max_tm=\"251231_100701\""),
                  std::string::npos)
            << exv;
        std::string rep;
        EXPECT_EQ(check(&rep), 0) << rep;
    }
}

// The day's minimum: a reading between the recorded minimum and a later maximum
// never replaces the minimum; while the recorded minimum is a zero reading, each
// real reading sets the value the next one must fall below to become the minimum.
TEST_F(History, ExtremesMinimumFollowsReadingsOnlyAfterAZeroMinimum)
{
    struct Step {
        double amps;
        double min, max;        // recorded after the reading
        int min_s, max_s;       // seconds of the recorded times
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;   // the first reading starts the day
    };
    const Case cases[] = {
        {"a dip above the minimum after a new maximum",
         {{5, 5, 5, 0, 0}, {3, 3, 5, 1, 0}, {8, 3, 8, 1, 2}, {4, 3, 8, 1, 2}, {3.5, 3, 8, 1, 2}, {2, 2, 8, 5, 2}}},
        {"a day starting on a zero reading",
         {{0, 0, 0, 0, 0}, {5, 0, 5, 0, 1}, {3, 0, 5, 0, 1}, {2, 2, 5, 3, 1}, {6, 2, 6, 3, 4}, {4, 2, 6, 3, 4}}},
        {"zero readings after a real minimum",
         {{5, 5, 5, 0, 0}, {0, 5, 5, 0, 0}, {6, 5, 6, 0, 2}, {5.5, 5, 6, 0, 2}}},
    };
    for (const Case& c : cases) {
        hs_app_reset_run_state();
        exv_rcd = exv_rcd_t{};
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& st = c.steps[i];
            current(0, st.amps);
            at(2025, 12, 31, 10, 0, static_cast<int>(i));
            get_exv_rcd_data(hs_now(), i == 0 ? 1 : 0);
            const exv_rcd_data& mn = exv_rcd.min_data[0];
            const exv_rcd_data& mx = exv_rcd.max_data[0];
            EXPECT_FLOAT_EQ(mn.elem_val, static_cast<float>(st.min)) << c.name << ", reading " << i;
            EXPECT_FLOAT_EQ(mx.elem_val, static_cast<float>(st.max)) << c.name << ", reading " << i;
            EXPECT_EQ(mn.time_mark.ms / 1000, st.min_s) << c.name << ", reading " << i;
            EXPECT_EQ(mx.time_mark.ms / 1000, st.max_s) << c.name << ", reading " << i;
        }
    }
}

// A clock set back over midnight continues the earlier day's files and deletes
// nothing; coming forward again continues the new day's.
TEST_F(History, ClockSetBackOverMidnightKeepsTheDaysFiles)
{
    at(2025, 12, 31, 23, 59, 50);
    init_hs_file(1);
    tick(2025, 12, 31, 23, 59, 50);
    tick(2026, 1, 1, 0, 0, 0);
    tick(2026, 1, 1, 0, 0, 30);
    const std::string jan = read(fixed_kind(HS_KIND_FIXPT, "fixpt20260101.msg"));
    tick(2025, 12, 31, 23, 59, 40);
    tick(2025, 12, 31, 23, 59, 41);
    for (const char* n : {"fixpt20251231.msg", "fixpt20260101.msg"}) EXPECT_TRUE(exists(fixed_kind(HS_KIND_FIXPT, n))) << n;
    for (const char* n : {"exv20251231.msg", "exv20260101.msg"}) EXPECT_TRUE(exists(fixed_kind(HS_KIND_EXV, n))) << n;
    for (const char* n : {"frz20251231.msg", "frz20260101.msg"}) EXPECT_TRUE(exists(fixed_kind(HS_KIND_FRZ, n))) << n;
    EXPECT_EQ(fixpt_file_info.file_num, 2u);
    tick(2026, 1, 1, 0, 0, 0);
    EXPECT_EQ(read(fixed_kind(HS_KIND_FIXPT, "fixpt20260101.msg")), jan) << "continued, no second section 1";
    std::string rep;
    EXPECT_EQ(check(&rep), 0) << rep;
}

// Thirty-one older files: the start prunes, so the 32nd is never registered.
TEST_F(History, ThirtySecondFileIsNeverRegistered)
{
    init_hs_file(1);
    const std::string today = read(fixed_kind(HS_KIND_FIXPT, "fixpt20251231.msg"));
    ::unlink(root.path(fixed_kind(HS_KIND_FIXPT, "fixpt20251231.msg")).c_str());
    std::string old = today;
    for (int d = 1; d <= 31; ++d) {
        char n[32];
        std::snprintf(n, sizeof n, "fixpt202512%02d.msg", d);
        std::string t = today;
        t.replace(t.find("fixpt20251231"), 13, std::string(n, 13));
        t.replace(t.find(",251231,"), 8, std::string(",2512") + std::string(n + 11, 2) + ",");
        if (d < 31) test_write_file(root.path(fixed_kind(HS_KIND_FIXPT, n)), t);
    }
    hs_app_reset_run_state();
    init_hs_file(0);
    EXPECT_EQ(fixpt_file_info.file_num, 31u) << "30 days and today's";
    // One more day, created beside 30: the roll deletes the oldest first.
    hs_app_reset_run_state();
    at(2025, 12, 31, 10, 7, 0);
    init_hs_file(0);
    tick(2025, 12, 31, 10, 7, 0);
    EXPECT_EQ(fixpt_file_info.file_num, 31u);
    tick(2026, 1, 1, 0, 0, 0);
    EXPECT_EQ(fixpt_file_info.file_num, 31u);
    EXPECT_FALSE(exists(fixed_kind(HS_KIND_FIXPT, "fixpt20251201.msg")));
    EXPECT_TRUE(exists(fixed_kind(HS_KIND_FIXPT, "fixpt20260101.msg")));
    std::string rep;
    EXPECT_EQ(check(&rep), 0) << rep;
}

TEST_F(History, ReverseEnergyEntriesReallyWritten)
{
    for (bool msg : {true, false}) {
        set_form(msg);
        init_hs_file(1);
        tick(2025, 12, 31, 10, 7, 1);
        g_sw[0].dd[24] = dd_v{3.5f, rtc_time_t{5000, 7, 10, 31, 12, 25}, 1};
        g_sw[1].dd[24] = dd_v{4.5f, rtc_time_t{5000, 7, 10, 31, 12, 25}, 1};
        tick(2025, 12, 31, 10, 7, 2);
        EXPECT_EQ(g_sw[0].dd[24].bchanged, 0);
        const std::string f = read(fixed_kind(HS_KIND_FLOWREV, msg ? "flowrev.msg" : "flowrev.xml"));
        if (msg) {
            EXPECT_NE(f.find("第001节定点数据：02,0x6413,00003.500,2025-12-31 10:07:05.000,0x6423,00004.500,"),
                      std::string::npos)
                << f;
        } else {
            EXPECT_NE(f.find("<DataRec num=\"4\">"), std::string::npos) << f << "two records of two entries";
        }
        std::string rep;
        EXPECT_EQ(check(&rep), 0) << rep;
    }
}

TEST_F(History, PointTableCheckWord)
{
    // Stored word equal: history kept. Different: wiped once, word stored.
    // Unreadable (EEPROM closed): nothing wiped.
    g_crc_rectable = 0x1234;
    hs_write_iec_crc();
    init_hs_file(0);
    refresh_co_file(101, 45, 3, 1, 6, 1);
    init_hs_file(0);
    EXPECT_EQ(coList.listNum, 1u) << "same table";
    g_crc_rectable = 0x4321;
    e2prom_exit();
    init_hs_file(0);
    EXPECT_EQ(coList.listNum, 1u) << "unreadable word wipes nothing";
    ASSERT_EQ(e2prom_init(), 0);
    init_hs_file(0);
    EXPECT_EQ(coList.listNum, 0u) << "changed table";
    EXPECT_EQ(hs_read_iec_crc(), 0);
    refresh_co_file(101, 45, 3, 1, 6, 1);
    init_hs_file(0);
    EXPECT_EQ(coList.listNum, 1u) << "wiped only once";
}

// The wipe removes the trees with unlink/rmdir and follows no link.
TEST_F(History, WipeFollowsNoLinks)
{
    init_hs_file(0);
    const std::string outside = root.path("/outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    test_write_file(outside + "/keep.txt", "keep");
    ASSERT_EQ(::symlink(outside.c_str(), root.path("/app/HISTORY/SOE/link").c_str()), 0);
    EXPECT_EQ(rt_file_deldir("/app/HISTORY/"), 0);
    EXPECT_TRUE(test_file_exists(outside + "/keep.txt"));
    EXPECT_FALSE(exists("/app/HISTORY"));
    EXPECT_EQ(rt_file_deldir("/app/data"), -1);
    EXPECT_EQ(rt_file_deldir("/app/HISTORY/../data"), -1);
    EXPECT_TRUE(exists("/app/data/e2prom.bin"));
}

// The tick: 50 idle passes, then once per 1,000,000 us, late ticks caught up.
TEST_F(History, TickDeadlineWithCatchUp)
{
    init_hs_file(0);
    hs_app_reset_run_state();
    load_hs_log_rcd(10, 1, nullptr, "a", 1);
    load_hs_log_rcd(10, 1, nullptr, "b", 1);
    load_hs_log_rcd(10, 1, nullptr, "c", 1);
    for (int i = 0; i < 50; ++i) hisory_file_app();
    EXPECT_EQ(hs_log_queue_num(), 3);
    hisory_file_app();
    EXPECT_EQ(hs_log_queue_num(), 2) << "first tick at the deadline";
    hisory_file_app();
    EXPECT_EQ(hs_log_queue_num(), 2) << "not before the next second";
    plat_clock_manual_advance(2500000000LL);
    ustimer_tick();
    hisory_file_app();
    hisory_file_app();
    EXPECT_EQ(hs_log_queue_num(), 0) << "two late ticks caught up";
    EXPECT_EQ(logList.listNum, 3u);
}

}  // namespace
