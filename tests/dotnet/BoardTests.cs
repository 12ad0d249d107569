// The .NET binding under Mono against virtual boards of its own (modelq-sim):
// a table of cases, each an action that throws when it fails.
//
//   mono ModelQTests.exe PATH-OF-MODELQ-SIM
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Threading;
using ModelQ;

static class BoardTests
{
    static string simPath;

    static void Check(bool condition, string what)
    {
        if (!condition) throw new Exception("failed: " + what);
    }

    static T Throws<T>(Action action, string what) where T : Exception
    {
        try
        {
            action();
        }
        catch (T e)
        {
            return e;
        }
        catch (Exception e)
        {
            throw new Exception(what + ": " + e.GetType().Name + " instead of " + typeof(T).Name + ": " + e.Message);
        }
        throw new Exception(what + ": no " + typeof(T).Name);
    }

    // A modelq-sim of the case's own; its first line is its port.
    sealed class Sim : IDisposable
    {
        readonly Process process;
        public readonly string Port;

        public Sim(string arguments)
        {
            process = Process.Start(new ProcessStartInfo(simPath, "--serial C0DE " + arguments)
            {
                UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true,
            });
            process.ErrorDataReceived += (s, e) => { };
            process.BeginErrorReadLine();
            Port = process.StandardOutput.ReadLine();
            Check(!string.IsNullOrEmpty(Port), "modelq-sim names its port");
        }

        bool gone;

        public void Dispose()
        {
            if (gone) return;
            gone = true;
            if (!process.HasExited) process.Kill();
            process.WaitForExit();
            process.Dispose();
        }
    }

    static void Info(Board board, Sim sim)
    {
        ProductInfo info = board.ReadProductInfo();
        Check(info.SerialNumber == "C0DE" && info.TypeName.Length == 4, "product info " + info.SerialNumber);
        Check(board.Port == sim.Port, "port " + board.Port);
        Check(board.Echo(new byte[] { 1, 2, 250 }).SequenceEqual(new byte[] { 1, 2, 250 }), "echo");
        Throws<BoardArgumentException>(() => board.Echo(new byte[7]), "an echo of 7 bytes");
    }

    static void Config(Board board, Sim sim)
    {
        List<ModeSwitch> switches = new List<ModeSwitch>();
        board.Dispose();
        using (Board b = new Board(new BoardOptions { Port = sim.Port, OnModeSwitch = switches.Add }))
        {
            long[] config = b.ReadConfig();
            Check(config.Length == Codes.Parameters(ParameterGroup.Config).Length, "every parameter");
            b.SetMode(Mode.Control);
            Check(b.WriteParameter(ConfigParameterIndex.ReplyPeriod, 20) == 20, "the board's value");
            Check(switches.Count == 1 && switches[0].From == Mode.Control && switches[0].To == Mode.Config
                  && switches[0].Command == Command.ConfigSet && switches[0].Message.Contains("Config"),
                  "the switch announced");
            Check(b.ReadParameter("replyperiod") == 20, "read back by name");
            Throws<BoardArgumentException>(() => b.WriteParameter(ConfigParameterIndex.ControlMethod, 9), "no code");
            Throws<BoardArgumentException>(() => b.WriteParameter("NoSuchParameter", 1), "no parameter");
            b.SetMode(Mode.Control);
            b.ModePolicy = ModePolicy.Refuse;
            BoardArgumentException e = Throws<BoardArgumentException>(
                () => b.WriteParameter(ConfigParameterIndex.ReplyPeriod, 30), "refused in Control mode");
            Check(e.Message.Contains("Config") && b.ReadMode() == Mode.Control, "nothing sent");
        }
    }

    static void DriveAndStop(Board board, Sim sim)
    {
        DriveRange range = board.DriveLimits();
        Check(range.Method == ControlMethod.OpenLoop && range.ShownUnit == "%", "drive range");
        Check(board.Drive(300) == 300, "applied");
        Check(board.ReadControl(ControlParameterIndex.Output) == 300, "output");
        Throws<BoardArgumentException>(() => board.Drive(range.Max + 1), "beyond the range");
        Check(board.StopIfDriven(), "the stop of closing sent");
        Check(board.Stop(true), "stop sent");
        Check(board.ReadControlValues()[(int)ControlParameterIndex.State] == (long)ControlState.MotorBrake, "braked");
        board.SetMode(Mode.Config);
        Check(!board.Stop(), "nothing to stop outside Control mode");
    }

    static void Samples(Board board, Sim sim)
    {
        LineLoad load = board.StartPeriodic(Counts.ControlValueMask, 10);
        Check(load.PeriodMs == 10 && load.Values == Counts.ControlValueMask, "line load");
        // The enumeration ends when its token is cancelled, here after 20 samples.
        List<Sample> samples = new List<Sample>();
        using (CancellationTokenSource stop = new CancellationTokenSource())
        {
            stop.CancelAfter(10000);
            foreach (Sample s in board.Samples(stop.Token))
            {
                samples.Add(s);
                if (samples.Count == 20) stop.Cancel();
            }
            Check(!stop.IsCancellationRequested || samples.Count == 20, "20 samples within 10 s");
        }
        Check(samples.Count == 20, samples.Count + " samples");
        for (int i = 1; i < samples.Count; ++i)
            Check(samples[i].Sequence == samples[i - 1].Sequence + 1, "in sequence");
        Check(samples.All(s => s.Present == Counts.ControlValueMask && s.Has(ControlParameterIndex.Current)), "all values");
        board.StopPeriodic();
        Counters counters = board.Stats();
        Check(counters.Samples >= 20 && counters.FramesSent > 0 && counters.Timeouts == 0, "counters");
    }

    static void Cancel(Board board, Sim sim)
    {
        board.StartPeriodic(Board.Mask(ControlParameterIndex.State), 30000);
        Sample sample;
        Check(!board.TryWaitSample(50, out sample), "none within 50 ms");
        BoardErrorEvent error;
        Check(!board.TryWaitBoardError(0, out error), "no error reply");
        // A token that is cancelled while the enumeration waits ends it.
        Stopwatch clock = Stopwatch.StartNew();
        using (CancellationTokenSource stop = new CancellationTokenSource(200))
            Check(board.Samples(stop.Token).Skip(1).Count() == 0 && clock.ElapsedMilliseconds < 3000, "ended");
        // The interrupt, from another thread.
        Thread t = new Thread(() => { Thread.Sleep(100); board.Interrupt(); });
        t.Start();
        Throws<CancelledException>(() => board.TryWaitSample(10000, out sample), "interrupted");
        t.Join();
        Throws<CancelledException>(() => board.ReadMode(), "refused while interrupted");
        board.ClearInterrupt();
        board.ReadMode();
        board.StopPeriodic();
    }

    static void Silent(Board board, Sim sim)
    {
        BoardTimeoutException e = Throws<BoardTimeoutException>(() => board.ReadMode(150), "a silent board");
        Check(e.Request == Command.ModeGet && e.TimeoutMs == 150, "the request and its time-out");
    }

    static void BoardError(Board board, Sim sim)
    {
        BoardErrorException e = Throws<BoardErrorException>(() => board.ReadMode(), "an error reply");
        Check(e.Code == ErrorCode.UsartSum && e.Request == Command.ModeGet, "code " + e.Code);
    }

    static void HangUp(Board board, Sim sim)
    {
        board.StartPeriodic(Board.Mask(ControlParameterIndex.State), 30000);
        new Thread(() => { Thread.Sleep(100); sim.Dispose(); }).Start();
        Sample sample;
        PortException e = Throws<PortException>(() => board.TryWaitSample(5000, out sample), "a hang-up");
        Check(e.Reason == PortReason.HungUp && !board.Connected, "hung up: " + e.Message);
    }

    static void Lifetime(Board board, Sim sim)
    {
        board.Dispose();
        board.Dispose();
        Throws<ObjectDisposedException>(() => board.ReadMode(), "a disposed board");
        PortException e = Throws<PortException>(() => new Board("pts/999"), "a missing port");
        Check(e.Reason == PortReason.Missing, "missing");
        Throws<BoardArgumentException>(() => new Board(new BoardOptions()), "neither port nor bridge");
        Board.PortNames();
        Board.Bridges();
    }

    static void Names(Board board, Sim sim)
    {
        // Every enum written from the tables: each member is its row, by name and code.
        Type[] enums = typeof(Board).Assembly.GetTypes()
            .Where(t => t.IsEnum && t.GetCustomAttributes(typeof(CodeListAttribute), false).Length > 0).ToArray();
        Check(enums.Length == Codes.ListNames().Length, enums.Length + " enums for the code lists");
        foreach (Type t in enums)
        {
            CodeInfo[] rows = Codes.Of(Codes.ListOf(t));
            string[] names = Enum.GetNames(t);
            Check(rows.Length == names.Length, t.Name + ": one member per row");
            foreach (CodeInfo row in rows)
                Check(Convert.ToInt32(Enum.Parse(t, row.Name)) == row.Code, t.Name + "." + row.Name);
        }
        Check(Codes.Text(Mode.Control, Language.Japanese) == "制御モード", "Japanese text");
        Check(Codes.Find(Mode.Config).English == "Configuration mode", "English text");
        Check(Codes.Find("ModeCodeList", "control").Code == (int)Mode.Control, "by name");
        Check(Codes.Text("ControlMethodCodeList", 9) == "unknown code 9", "an unknown code");
        Check(Codes.FormatValue(ConfigParameterIndex.Frequency, 20000) == "20.000 kHz", "kHz");
        Check(Codes.FormatValue(ConfigParameterIndex.Timeout, 0, Language.Japanese) == "制限なし", "no limit");
        Check(Codes.FormatDrive(ControlMethod.Velocity, 500) == "500 rpm", "rpm");
        Check(Codes.FormatUnit(ParameterGroup.Config, (int)ConfigParameterIndex.Frequency) == "Hz, shown in kHz", "unit");
        BoardParameter p = Codes.Parameter(ParameterGroup.Config, "ControlMethod");
        Check(p.CodeList == "ControlMethodCodeList" && p.Width == 1, "parameter row");
        Check(Codes.DriveRangeOf(ControlMethod.Velocity).Max == 3000, "drive range");
        Throws<BoardArgumentException>(() => Codes.FormatValue(ParameterGroup.Config, 0x7F, 0), "no parameter");
        // The .NET Framework 4 profile: the assembly references mscorlib 4.0 and nothing else.
        var references = typeof(Board).Assembly.GetReferencedAssemblies();
        Check(references.Length == 1 && references[0].Name == "mscorlib" && references[0].Version == new Version(4, 0, 0, 0),
              "references " + string.Join(", ", references.Select(r => r.FullName)));
    }

    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: ModelQTests.exe PATH-OF-MODELQ-SIM");
            return 2;
        }
        simPath = args[0];
        var cases = new[]
        {
            new { Name = "names", Sim = "", Run = (Action<Board, Sim>)Names },
            new { Name = "lifetime", Sim = "", Run = (Action<Board, Sim>)Lifetime },
            new { Name = "info", Sim = "", Run = (Action<Board, Sim>)Info },
            new { Name = "config", Sim = "", Run = (Action<Board, Sim>)Config },
            new { Name = "drive and stop", Sim = "", Run = (Action<Board, Sim>)DriveAndStop },
            new { Name = "samples", Sim = "", Run = (Action<Board, Sim>)Samples },
            new { Name = "cancel", Sim = "", Run = (Action<Board, Sim>)Cancel },
            new { Name = "silent board", Sim = "--silent", Run = (Action<Board, Sim>)Silent },
            new { Name = "board error", Sim = "--error 0x26", Run = (Action<Board, Sim>)BoardError },
            new { Name = "hang-up", Sim = "", Run = (Action<Board, Sim>)HangUp },
        };
        int failed = 0;
        foreach (var c in cases)
        {
            try
            {
                using (Sim sim = new Sim(c.Sim))
                using (Board board = new Board(new BoardOptions { Port = sim.Port, TimeoutMs = 1000 }))
                    c.Run(board, sim);
                Console.WriteLine("ok    " + c.Name);
            }
            catch (Exception e)
            {
                Console.WriteLine("FAIL  " + c.Name + ": " + e);
                ++failed;
            }
        }
        Console.WriteLine((cases.Length - failed) + " of " + cases.Length + " cases passed");
        return failed == 0 ? 0 : 1;
    }
}
