// A ModelQ board on a serial port or behind a USB bridge, over the C
// interface: each call is the client library's, its failures its exceptions.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace ModelQ
{
    /// <summary>What the library does with a command the board's current mode does not take.</summary>
    public enum ModePolicy
    {
        /// <summary>Switch the board to the mode it needs, announce it, then send it.</summary>
        Switch = 0,
        /// <summary>BoardArgumentException before anything is sent, naming the mode.</summary>
        Refuse = 1,
    }

    /// <summary>A switch of mode that the library made for a command.</summary>
    public sealed class ModeSwitch
    {
        public Mode From { get; internal set; }
        public Mode To { get; internal set; }
        public Command Command { get; internal set; }
        public bool StopsMotor { get; internal set; }
        /// <summary>The text every front door shows.</summary>
        public string Message { get; internal set; }
    }

    public sealed class BoardOptions
    {
        /// <summary>The port name (ttyUSB0, COM3), or</summary>
        public string Port { get; set; }
        /// <summary>the serial number of the USB bridge the board is behind.</summary>
        public string Bridge { get; set; }
        /// <summary>0: the library's (115200).</summary>
        public uint BaudRate { get; set; }
        /// <summary>For each request; 0: the library's (500 ms).</summary>
        public uint TimeoutMs { get; set; }
        /// <summary>Samples kept until taken; 0: the library's.</summary>
        public uint SampleCapacity { get; set; }
        public ModePolicy ModePolicy { get; set; }
        /// <summary>Every switch the library makes, on the thread of the call that switched.</summary>
        public Action<ModeSwitch> OnModeSwitch { get; set; }
    }

    public struct ProductInfo
    {
        public string TypeName, SerialNumber, HardwareText, FirmwareText;
        public uint HardwareVersion, FirmwareVersion;
    }

    public struct DriveRange
    {
        public ControlMethod Method;
        public int Min, Max;
        public string RawUnit, ShownUnit;
        public double Scale;
        public int Decimals;
    }

    public struct LineLoad
    {
        public ushort PeriodMs;
        public byte Values;
        public bool Fits;
        public uint BytesPerPeriod;
        public ulong BitsPerSecond;
        public uint LineBitsPerSecond;
        public string Warning;
    }

    /// <summary>One period of periodic replies.</summary>
    public struct Sample
    {
        public ulong Sequence;
        /// <summary>Arrival of its last frame on the library's steady clock, in ns.</summary>
        public long TimeNs;
        /// <summary>Mask of the values that came: bit i for ControlParameterIndex i.</summary>
        public byte Present;
        /// <summary>Values[i]: control value i when present.</summary>
        public long[] Values;
        public bool Has(ControlParameterIndex index) { return (Present & (1 << (int)index)) != 0; }
        public long this[ControlParameterIndex index] { get { return Values[(int)index]; } }
    }

    /// <summary>An error reply that the board sent with no request waiting for it.</summary>
    public struct BoardErrorEvent
    {
        public long TimeNs;
        public int Id;
        public ErrorCode Code;
    }

    /// <summary>What the board's line carried (Board.Stats), as the C++ library counts it.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct Counters
    {
        public ulong FramesSent, FramesReceived, Replies, LateReplies, PeriodicFrames, Samples, SamplesDropped,
                     PartialPeriods, BoardErrors, BoardErrorsDropped, OtherFrames, BadFrames, Timeouts, LineOverruns;
    }

    public struct BridgeInfo
    {
        public string Serial, Port;
        public int Code;
    }

    public sealed class Board : IDisposable
    {
        private IntPtr handle;
        // Kept alive as long as the library may call it.
        private readonly Native.ModeSwitchFn modeSwitch;
        private readonly Action<ModeSwitch> onModeSwitch;

        /// <summary>Opens the board's port by name.</summary>
        public Board(string port) : this(new BoardOptions { Port = port }) { }

        /// <summary>Opens the board's port, or the port of the bridge with that serial number.</summary>
        public Board(BoardOptions options)
        {
            if (options == null) throw new ArgumentNullException("options");
            Native.Options o;
            Native.modelq_options_init(out o);
            if (options.BaudRate != 0) o.BaudRate = options.BaudRate;
            if (options.TimeoutMs != 0) o.TimeoutMs = options.TimeoutMs;
            if (options.SampleCapacity != 0) o.SampleCapacity = options.SampleCapacity;
            o.ModePolicy = (int)options.ModePolicy;
            if (options.OnModeSwitch != null)
            {
                onModeSwitch = options.OnModeSwitch;
                modeSwitch = OnModeSwitch;
                o.OnModeSwitch = Marshal.GetFunctionPointerForDelegate(modeSwitch);
            }
            GCHandle port = GCHandle.Alloc(Native.Utf8(options.Port), GCHandleType.Pinned);
            GCHandle bridge = GCHandle.Alloc(Native.Utf8(options.Bridge), GCHandleType.Pinned);
            try
            {
                o.Port = options.Port == null ? IntPtr.Zero : port.AddrOfPinnedObject();
                o.Bridge = options.Bridge == null ? IntPtr.Zero : bridge.AddrOfPinnedObject();
                Errors.Check(Native.modelq_open(ref o, out handle));
            }
            finally
            {
                port.Free();
                bridge.Free();
            }
        }

        private void OnModeSwitch(IntPtr user, IntPtr change)
        {
            Native.ModeSwitch c = (Native.ModeSwitch)Marshal.PtrToStructure(change, typeof(Native.ModeSwitch));
            onModeSwitch(new ModeSwitch
            {
                From = (Mode)c.From, To = (Mode)c.To, Command = (Command)c.Command,
                StopsMotor = c.StopsMotor != 0, Message = Native.String(c.Message),
            });
        }

        /// <summary>Stops the motor if this board drove it (unless kept running), stops the
        /// periodic replies it started and closes the port.</summary>
        public void Dispose()
        {
            IntPtr h = Interlocked.Exchange(ref handle, IntPtr.Zero);
            if (h != IntPtr.Zero) Native.modelq_close(h);
            GC.SuppressFinalize(this);
        }

        ~Board()
        {
            IntPtr h = Interlocked.Exchange(ref handle, IntPtr.Zero);
            if (h != IntPtr.Zero) Native.modelq_close(h);
        }

        private IntPtr H
        {
            get
            {
                if (handle == IntPtr.Zero) throw new ObjectDisposedException("ModelQ.Board");
                return handle;
            }
        }

        // A call with the board's time-out (timeoutMs < 0) or its own, and the token's cancel.
        private sealed class CallScope : IDisposable
        {
            internal Native.Call Call;
            private readonly Cancel cancel;

            internal CallScope(int timeoutMs, CancellationToken token)
            {
                Call.TimeoutMs = timeoutMs;
                if (token.CanBeCanceled)
                {
                    cancel = new Cancel(token);
                    Call.Cancel = cancel.Handle;
                }
            }

            public void Dispose()
            {
                if (cancel != null) cancel.Dispose();
            }
        }

        private static CallScope Scope(int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            return new CallScope(timeoutMs, token);
        }

        public string Port
        {
            get
            {
                IntPtr h = H;
                return Native.Text((byte[] t, UIntPtr s, out UIntPtr n) => Native.modelq_port(h, t, s, out n));
            }
        }

        public ModePolicy ModePolicy
        {
            get
            {
                int p;
                Errors.Check(Native.modelq_mode_policy(H, out p));
                return (ModePolicy)p;
            }
            set { Errors.Check(Native.modelq_set_mode_policy(H, (int)value)); }
        }

        // ------------------------------------------------------------ typed commands

        public unsafe ProductInfo ReadProductInfo(int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                Native.ProductInfo p;
                Errors.Check(Native.modelq_read_product_info(H, ref s.Call, out p));
                return new ProductInfo
                {
                    TypeName = Native.String(p.TypeName, 8), SerialNumber = Native.String(p.SerialNumber, 8),
                    HardwareText = Native.String(p.HardwareText, 16), FirmwareText = Native.String(p.FirmwareText, 16),
                    HardwareVersion = p.HardwareVersion, FirmwareVersion = p.FirmwareVersion,
                };
            }
        }

        public Mode ReadMode(int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                int m;
                Errors.Check(Native.modelq_read_mode(H, ref s.Call, out m));
                return (Mode)m;
            }
        }

        /// <summary>Returns the mode the board reports.</summary>
        public Mode SetMode(Mode mode, int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                int m;
                Errors.Check(Native.modelq_set_mode(H, ref s.Call, (int)mode, out m));
                return (Mode)m;
            }
        }

        /// <summary>The board's last error; reading clears it.</summary>
        public ErrorCode ReadError(int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                int c;
                Errors.Check(Native.modelq_read_error(H, ref s.Call, out c));
                return (ErrorCode)c;
            }
        }

        public long ReadParameter(ConfigParameterIndex index, int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                long v;
                Errors.Check(Native.modelq_read_parameter(H, ref s.Call, (int)index, out v));
                return v;
            }
        }

        /// <summary>By constant name (any case) or index as text.</summary>
        public long ReadParameter(string name, int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                long v;
                Errors.Check(Native.modelq_read_parameter_named(H, ref s.Call, Native.Utf8(name), out v));
                return v;
            }
        }

        /// <summary>Sets a setting (one of its codes for a coded one); returns the value the board reports.</summary>
        public long WriteParameter(ConfigParameterIndex index, long value, int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                long v;
                Errors.Check(Native.modelq_write_parameter(H, ref s.Call, (int)index, value, out v));
                return v;
            }
        }

        public long WriteParameter(string name, long value, int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                long v;
                Errors.Check(Native.modelq_write_parameter_named(H, ref s.Call, Native.Utf8(name), value, out v));
                return v;
            }
        }

        /// <summary>Any value that fits the field: for values read and written back.</summary>
        public long WriteParameterRaw(ConfigParameterIndex index, long value, int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                long v;
                Errors.Check(Native.modelq_write_parameter_raw(H, ref s.Call, (int)index, value, out v));
                return v;
            }
        }

        /// <summary>Every configuration parameter: element i is Codes.ConfigParameters[i].</summary>
        public long[] ReadConfig(int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                long[] values = new long[Counts.ConfigParameters];
                Errors.Check(Native.modelq_read_config(H, ref s.Call, values, (UIntPtr)values.Length));
                return values;
            }
        }

        public void SaveUserConfig(int timeoutMs = -1)
        {
            using (CallScope s = Scope(timeoutMs)) Errors.Check(Native.modelq_save_user_config(H, ref s.Call));
        }

        public void LoadUserConfig(int timeoutMs = -1)
        {
            using (CallScope s = Scope(timeoutMs)) Errors.Check(Native.modelq_load_user_config(H, ref s.Call));
        }

        public void LoadDefaults(int timeoutMs = -1)
        {
            using (CallScope s = Scope(timeoutMs)) Errors.Check(Native.modelq_load_defaults(H, ref s.Call));
        }

        public bool AnswersMotorCommands()
        {
            using (CallScope s = Scope())
            {
                int a;
                Errors.Check(Native.modelq_answers_motor_commands(H, ref s.Call, out a));
                return a != 0;
            }
        }

        internal static DriveRange ToRange(Native.DriveRange r)
        {
            return new DriveRange
            {
                Method = (ControlMethod)r.Method, Min = r.Min, Max = r.Max, RawUnit = Native.String(r.RawUnit),
                ShownUnit = Native.String(r.ShownUnit), Scale = r.Scale, Decimals = r.Decimals,
            };
        }

        /// <summary>The drive range of the control method the board is set to.</summary>
        public DriveRange DriveLimits()
        {
            using (CallScope s = Scope())
            {
                Native.DriveRange r;
                Errors.Check(Native.modelq_drive_limits(H, ref s.Call, out r));
                return ToRange(r);
            }
        }

        /// <summary>Motor output within DriveLimits(); the value the board applied, or null
        /// when it does not answer motor commands. Needs Control mode.</summary>
        public int? Drive(int value, int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                int applied, answered;
                Errors.Check(Native.modelq_drive(H, ref s.Call, value, out applied, out answered));
                return answered != 0 ? applied : (int?)null;
            }
        }

        /// <summary>Stops the motor, free or braked; false outside Control mode (nothing sent).</summary>
        public bool Stop(bool brake = false, int timeoutMs = -1)
        {
            using (CallScope s = Scope(timeoutMs))
            {
                int sent;
                Errors.Check(Native.modelq_stop(H, ref s.Call, brake ? 1 : 0, out sent));
                return sent != 0;
            }
        }

        public void KeepMotorRunningOnClose(bool keep = true)
        {
            Errors.Check(Native.modelq_keep_motor_running_on_close(H, keep ? 1 : 0));
        }

        /// <summary>Stops the motor as closing would, the board left open: when this board drove
        /// it and was not told to keep it running. True when the stop was sent.</summary>
        public bool StopIfDriven(int timeoutMs = -1)
        {
            using (CallScope s = Scope(timeoutMs))
            {
                int sent;
                Errors.Check(Native.modelq_stop_if_driven(H, ref s.Call, out sent));
                return sent != 0;
            }
        }

        public void ClearEncoder(int timeoutMs = -1)
        {
            using (CallScope s = Scope(timeoutMs)) Errors.Check(Native.modelq_clear_encoder(H, ref s.Call));
        }

        /// <summary>Sends 0 to 6 bytes; the board's echo.</summary>
        public byte[] Echo(byte[] bytes, int timeoutMs = -1)
        {
            if (bytes == null) throw new ArgumentNullException("bytes");
            using (CallScope s = Scope(timeoutMs))
            {
                byte[] echo = new byte[16];
                UIntPtr n;
                Errors.Check(Native.modelq_echo(H, ref s.Call, bytes, (UIntPtr)bytes.Length, echo, (UIntPtr)echo.Length, out n));
                Array.Resize(ref echo, (int)n);
                return echo;
            }
        }

        public short Blink(short period, int timeoutMs = -1)
        {
            using (CallScope s = Scope(timeoutMs))
            {
                short r;
                Errors.Check(Native.modelq_blink(H, ref s.Call, period, out r));
                return r;
            }
        }

        public long ReadControl(ControlParameterIndex index, int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                long v;
                Errors.Check(Native.modelq_read_control(H, ref s.Call, (int)index, out v));
                return v;
            }
        }

        /// <summary>Every control value: element i of index i.</summary>
        public long[] ReadControlValues(int timeoutMs = -1, CancellationToken token = default(CancellationToken))
        {
            using (CallScope s = Scope(timeoutMs, token))
            {
                long[] values = new long[Counts.ControlValues];
                Errors.Check(Native.modelq_read_control_values(H, ref s.Call, values, (UIntPtr)values.Length));
                return values;
            }
        }

        // ------------------------------------------------------------ periodic replies

        /// <summary>The mask of control values (bit i for index i).</summary>
        public static byte Mask(params ControlParameterIndex[] values)
        {
            int mask = 0;
            foreach (ControlParameterIndex v in values) mask |= 1 << (int)v;
            return (byte)mask;
        }

        /// <summary>Starts periodic replies of the values of `mask` every `periodMs` (ReplyPeriod) unless 0.</summary>
        public unsafe LineLoad StartPeriodic(byte mask, ushort periodMs = 0, int timeoutMs = -1)
        {
            using (CallScope s = Scope(timeoutMs))
            {
                Native.LineLoad l;
                Errors.Check(Native.modelq_start_periodic(H, ref s.Call, mask, periodMs, out l));
                return new LineLoad
                {
                    PeriodMs = l.PeriodMs, Values = l.Values, Fits = l.Fits != 0, BytesPerPeriod = l.BytesPerPeriod,
                    BitsPerSecond = l.BitsPerSecond, LineBitsPerSecond = l.LineBitsPerSecond,
                    Warning = Native.String(l.Warning, 256),
                };
            }
        }

        public void StopPeriodic(int timeoutMs = -1)
        {
            using (CallScope s = Scope(timeoutMs)) Errors.Check(Native.modelq_stop_periodic(H, ref s.Call));
        }

        private static unsafe Sample ToSample(Native.Sample* n)
        {
            Sample s = new Sample { Sequence = n->Sequence, TimeNs = n->TimeNs, Present = n->Present };
            s.Values = new long[Counts.ControlValues];
            for (int i = 0; i < Counts.ControlValues; ++i) s.Values[i] = n->Values[i];
            return s;
        }

        /// <summary>The oldest sample not yet taken, waiting up to `timeoutMs`; false when none came.</summary>
        public unsafe bool TryWaitSample(uint timeoutMs, out Sample sample, CancellationToken token = default(CancellationToken))
        {
            using (Cancel cancel = token.CanBeCanceled ? new Cancel(token) : null)
            {
                Native.Sample n;
                int status = Native.modelq_wait_sample(H, timeoutMs, cancel == null ? IntPtr.Zero : cancel.Handle, out n);
                sample = default(Sample);
                if (status == Errors.Timeout) return false;
                Errors.Check(status);
                sample = ToSample(&n);
                return true;
            }
        }

        /// <summary>Up to `most` samples, waiting up to `timeoutMs` for the first; empty when none came.</summary>
        public unsafe Sample[] WaitSamples(int most, uint timeoutMs, CancellationToken token = default(CancellationToken))
        {
            if (most < 0) throw new ArgumentOutOfRangeException("most");
            using (Cancel cancel = token.CanBeCanceled ? new Cancel(token) : null)
            {
                Native.Sample[] batch = new Native.Sample[Math.Max(most, 1)];
                UIntPtr count;
                fixed (Native.Sample* p = batch)
                {
                    Errors.Check(Native.modelq_wait_samples(H, timeoutMs, cancel == null ? IntPtr.Zero : cancel.Handle,
                                                            p, (UIntPtr)most, out count));
                    Sample[] samples = new Sample[(int)count];
                    for (int i = 0; i < samples.Length; ++i) samples[i] = ToSample(p + i);
                    return samples;
                }
            }
        }

        /// <summary>The samples as they come, in batches of up to `batch`, until the token is
        /// cancelled: then the enumeration ends. A failure of the port ends it with its exception.</summary>
        public IEnumerable<Sample> Samples(CancellationToken token, int batch = 64)
        {
            if (batch < 1) throw new ArgumentOutOfRangeException("batch");
            return SamplesUntil(token, batch);
        }

        private IEnumerable<Sample> SamplesUntil(CancellationToken token, int batch)
        {
            while (!token.IsCancellationRequested)
            {
                Sample[] samples;
                try
                {
                    samples = WaitSamples(batch, 1000, token);
                }
                catch (CancelledException)
                {
                    if (token.IsCancellationRequested) yield break;
                    throw;
                }
                foreach (Sample s in samples) yield return s;
            }
        }

        /// <summary>The oldest error reply nobody asked for, waiting up to `timeoutMs`; false when none came.</summary>
        public bool TryWaitBoardError(uint timeoutMs, out BoardErrorEvent error, CancellationToken token = default(CancellationToken))
        {
            using (Cancel cancel = token.CanBeCanceled ? new Cancel(token) : null)
            {
                Native.BoardErrorEvent n;
                int status = Native.modelq_wait_board_error(H, timeoutMs, cancel == null ? IntPtr.Zero : cancel.Handle, out n);
                error = default(BoardErrorEvent);
                if (status == Errors.Timeout) return false;
                Errors.Check(status);
                error = new BoardErrorEvent { TimeNs = n.TimeNs, Id = n.Id, Code = (ErrorCode)n.Code };
                return true;
            }
        }

        public Counters Stats()
        {
            Counters c;
            Errors.Check(Native.modelq_counters_of(H, out c));
            return c;
        }

        // ------------------------------------------------------------ interrupt, line

        /// <summary>Ends every wait of this board with CancelledException until ClearInterrupt.</summary>
        public void Interrupt() { Native.modelq_interrupt(H); }
        public void ClearInterrupt() { Native.modelq_clear_interrupt(H); }
        public bool Interrupted { get { return Native.modelq_interrupted(H) != 0; } }
        /// <summary>False once the line failed, until Reconnect.</summary>
        public bool Connected { get { return Native.modelq_connected(H) != 0; } }

        public void Reconnect(uint timeoutMs, CancellationToken token = default(CancellationToken))
        {
            using (Cancel cancel = token.CanBeCanceled ? new Cancel(token) : null)
                Errors.Check(Native.modelq_reconnect(H, timeoutMs, cancel == null ? IntPtr.Zero : cancel.Handle));
        }

        // ------------------------------------------------------------ listings

        /// <summary>The serial ports that the system lists.</summary>
        public static string[] PortNames()
        {
            IntPtr block;
            UIntPtr count;
            Errors.Check(Native.modelq_port_names(out block, out count));
            try
            {
                string[] names = new string[(int)count];
                for (int i = 0; i < names.Length; ++i) names[i] = Native.String(Marshal.ReadIntPtr(block, i * IntPtr.Size));
                return names;
            }
            finally
            {
                Native.modelq_free(block);
            }
        }

        /// <summary>The attached USB bridges.</summary>
        public static BridgeInfo[] Bridges()
        {
            IntPtr block;
            UIntPtr count;
            Errors.Check(Native.modelq_bridges(out block, out count));
            try
            {
                BridgeInfo[] bridges = new BridgeInfo[(int)count];
                int size = Marshal.SizeOf(typeof(Native.BridgeInfo));
                for (int i = 0; i < bridges.Length; ++i)
                {
                    Native.BridgeInfo b = (Native.BridgeInfo)Marshal.PtrToStructure(
                        new IntPtr(block.ToInt64() + i * size), typeof(Native.BridgeInfo));
                    bridges[i] = new BridgeInfo { Serial = Native.String(b.Serial), Port = Native.String(b.Port), Code = b.Code };
                }
                return bridges;
            }
            finally
            {
                Native.modelq_free(block);
            }
        }
    }

    // A cancel of the C interface, requested when the token is.
    internal sealed class Cancel : IDisposable
    {
        internal IntPtr Handle;
        private CancellationTokenRegistration registration;

        internal Cancel(CancellationToken token)
        {
            Errors.Check(Native.modelq_cancel_create(out Handle));
            IntPtr h = Handle;
            registration = token.Register(() => Native.modelq_cancel_request(h));
        }

        public void Dispose()
        {
            // Waits for a callback that runs, so that none uses the cancel after it is gone.
            registration.Dispose();
            Native.modelq_cancel_destroy(Handle);
            Handle = IntPtr.Zero;
        }
    }
}
