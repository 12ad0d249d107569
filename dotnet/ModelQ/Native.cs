// The functions and structs of the C interface <modelq/modelq.h>, by P/Invoke.
// The library is libmodelqc: libmodelqc.dll on Windows, libmodelqc.so elsewhere.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace ModelQ
{
    internal static class Native
    {
        private const string Library = "libmodelqc";

        internal const int Ok = 0;

        [StructLayout(LayoutKind.Sequential)]
        internal struct Error
        {
            public int Status, BoardCode, Request, TimeoutMs, PortReason, PortCode, SystemError;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct Options
        {
            public IntPtr Port, Bridge;
            public uint BaudRate, TimeoutMs, SampleCapacity;
            public int ModePolicy;
            public IntPtr OnModeSwitch, User;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct Call
        {
            public int TimeoutMs;
            public IntPtr Cancel;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct ModeSwitch
        {
            public int From, To, Command, StopsMotor;
            public IntPtr Message;
        }

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void ModeSwitchFn(IntPtr user, IntPtr change);

        [StructLayout(LayoutKind.Sequential)]
        internal unsafe struct ProductInfo
        {
            public fixed byte TypeName[8];
            public fixed byte SerialNumber[8];
            public uint HardwareVersion, FirmwareVersion;
            public fixed byte HardwareText[16];
            public fixed byte FirmwareText[16];
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct DriveRange
        {
            public int Method, Min, Max;
            public IntPtr RawUnit, ShownUnit;
            public double Scale;
            public int Decimals;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal unsafe struct LineLoad
        {
            public ushort PeriodMs;
            public byte Values;
            public int Fits;
            public uint BytesPerPeriod;
            public ulong BitsPerSecond;
            public uint LineBitsPerSecond;
            public fixed byte Warning[256];
        }

        [StructLayout(LayoutKind.Sequential)]
        internal unsafe struct Sample
        {
            public ulong Sequence;
            public long TimeNs;
            public byte Present;
            public fixed long Values[Counts.ControlValues];
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct BoardErrorEvent
        {
            public long TimeNs;
            public int Id, Code;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct BridgeInfo
        {
            public IntPtr Serial, Port;
            public int Code;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct CodeInfo
        {
            public int Code;
            public IntPtr Name, Japanese, English;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct ParameterInfo
        {
            public int Index;
            public IntPtr Name, Japanese, English, CodeList;
            public int Width, IsSigned;
            public long Min, Max;
            public IntPtr RawUnit, ShownUnit;
            public double Scale;
            public int Decimals, ZeroIsNoLimit;
        }

        // Strings cross as NUL-terminated UTF-8, whatever the system's code page.
        internal static byte[] Utf8(string text)
        {
            if (text == null) return null;
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        internal static string String(IntPtr text)
        {
            if (text == IntPtr.Zero) return null;
            int n = 0;
            while (Marshal.ReadByte(text, n) != 0) ++n;
            byte[] bytes = new byte[n];
            Marshal.Copy(text, bytes, 0, n);
            return Encoding.UTF8.GetString(bytes);
        }

        internal static unsafe string String(byte* text, int size)
        {
            int n = 0;
            while (n < size && text[n] != 0) ++n;
            return Encoding.UTF8.GetString(text, n);
        }

        // A text the library writes into a buffer: once, and again when it needs more room.
        internal delegate int Writer(byte[] text, UIntPtr size, out UIntPtr length);

        internal static string Text(Writer write)
        {
            byte[] buffer = new byte[128];
            UIntPtr length;
            int status = write(buffer, (UIntPtr)buffer.Length, out length);
            if (status != Ok && (ulong)length >= (ulong)buffer.Length)
            {
                buffer = new byte[(int)length + 1];
                status = write(buffer, (UIntPtr)buffer.Length, out length);
            }
            Errors.Check(status);
            return Encoding.UTF8.GetString(buffer, 0, (int)length);
        }

        [DllImport(Library)] internal static extern int modelq_last_error(out Error error);
        [DllImport(Library)] internal static extern IntPtr modelq_last_message();
        [DllImport(Library)] internal static extern void modelq_free(IntPtr memory);

        [DllImport(Library)] internal static extern int modelq_cancel_create(out IntPtr cancel);
        [DllImport(Library)] internal static extern void modelq_cancel_request(IntPtr cancel);
        [DllImport(Library)] internal static extern void modelq_cancel_destroy(IntPtr cancel);

        [DllImport(Library)] internal static extern void modelq_options_init(out Options options);
        [DllImport(Library)] internal static extern int modelq_open(ref Options options, out IntPtr board);
        [DllImport(Library)] internal static extern void modelq_close(IntPtr board);
        [DllImport(Library)] internal static extern int modelq_port(IntPtr board, byte[] text, UIntPtr size, out UIntPtr length);
        [DllImport(Library)] internal static extern int modelq_set_mode_policy(IntPtr board, int policy);
        [DllImport(Library)] internal static extern int modelq_mode_policy(IntPtr board, out int policy);

        [DllImport(Library)] internal static extern int modelq_read_product_info(IntPtr board, ref Call call, out ProductInfo info);
        [DllImport(Library)] internal static extern int modelq_read_mode(IntPtr board, ref Call call, out int mode);
        [DllImport(Library)] internal static extern int modelq_set_mode(IntPtr board, ref Call call, int mode, out int reported);
        [DllImport(Library)] internal static extern int modelq_read_error(IntPtr board, ref Call call, out int code);
        [DllImport(Library)] internal static extern int modelq_read_parameter(IntPtr board, ref Call call, int index, out long value);
        [DllImport(Library)] internal static extern int modelq_read_parameter_named(IntPtr board, ref Call call, byte[] name, out long value);
        [DllImport(Library)] internal static extern int modelq_write_parameter(IntPtr board, ref Call call, int index, long value, out long reported);
        [DllImport(Library)] internal static extern int modelq_write_parameter_named(IntPtr board, ref Call call, byte[] name, long value, out long reported);
        [DllImport(Library)] internal static extern int modelq_write_parameter_raw(IntPtr board, ref Call call, int index, long value, out long reported);
        [DllImport(Library)] internal static extern int modelq_read_config(IntPtr board, ref Call call, [Out] long[] values, UIntPtr count);
        [DllImport(Library)] internal static extern int modelq_save_user_config(IntPtr board, ref Call call);
        [DllImport(Library)] internal static extern int modelq_load_user_config(IntPtr board, ref Call call);
        [DllImport(Library)] internal static extern int modelq_load_defaults(IntPtr board, ref Call call);
        [DllImport(Library)] internal static extern int modelq_answers_motor_commands(IntPtr board, ref Call call, out int answers);
        [DllImport(Library)] internal static extern int modelq_drive_limits(IntPtr board, ref Call call, out DriveRange range);
        [DllImport(Library)] internal static extern int modelq_drive_range_of(int method, out DriveRange range);
        [DllImport(Library)] internal static extern int modelq_drive(IntPtr board, ref Call call, int value, out int applied, out int answered);
        [DllImport(Library)] internal static extern int modelq_stop(IntPtr board, ref Call call, int brake, out int sent);
        [DllImport(Library)] internal static extern int modelq_keep_motor_running_on_close(IntPtr board, int keep);
        [DllImport(Library)] internal static extern int modelq_stop_if_driven(IntPtr board, ref Call call, out int sent);
        [DllImport(Library)] internal static extern int modelq_clear_encoder(IntPtr board, ref Call call);
        [DllImport(Library)] internal static extern int modelq_echo(IntPtr board, ref Call call, byte[] bytes, UIntPtr count, [Out] byte[] echo, UIntPtr size, out UIntPtr length);
        [DllImport(Library)] internal static extern int modelq_blink(IntPtr board, ref Call call, short period, out short reported);
        [DllImport(Library)] internal static extern int modelq_read_control(IntPtr board, ref Call call, int index, out long value);
        [DllImport(Library)] internal static extern int modelq_read_control_values(IntPtr board, ref Call call, [Out] long[] values, UIntPtr count);

        [DllImport(Library)] internal static extern int modelq_start_periodic(IntPtr board, ref Call call, byte mask, ushort periodMs, out LineLoad load);
        [DllImport(Library)] internal static extern int modelq_stop_periodic(IntPtr board, ref Call call);
        [DllImport(Library)] internal static extern int modelq_wait_sample(IntPtr board, uint timeoutMs, IntPtr cancel, out Sample sample);
        [DllImport(Library)] internal static extern unsafe int modelq_wait_samples(IntPtr board, uint timeoutMs, IntPtr cancel, Sample* samples, UIntPtr most, out UIntPtr count);

        [DllImport(Library)] internal static extern int modelq_wait_board_error(IntPtr board, uint timeoutMs, IntPtr cancel, out BoardErrorEvent error);
        [DllImport(Library)] internal static extern int modelq_counters_of(IntPtr board, out Counters counters);

        [DllImport(Library)] internal static extern void modelq_interrupt(IntPtr board);
        [DllImport(Library)] internal static extern void modelq_clear_interrupt(IntPtr board);
        [DllImport(Library)] internal static extern int modelq_interrupted(IntPtr board);
        [DllImport(Library)] internal static extern int modelq_connected(IntPtr board);
        [DllImport(Library)] internal static extern int modelq_reconnect(IntPtr board, uint timeoutMs, IntPtr cancel);

        [DllImport(Library)] internal static extern int modelq_port_names(out IntPtr names, out UIntPtr count);
        [DllImport(Library)] internal static extern int modelq_bridges(out IntPtr bridges, out UIntPtr count);

        [DllImport(Library)] internal static extern UIntPtr modelq_code_list_count();
        [DllImport(Library)] internal static extern IntPtr modelq_code_list_name(UIntPtr i);
        [DllImport(Library)] internal static extern UIntPtr modelq_code_count(byte[] list);
        [DllImport(Library)] internal static extern int modelq_code_at(byte[] list, UIntPtr i, out CodeInfo code);
        [DllImport(Library)] internal static extern int modelq_find_code(byte[] list, int code, out CodeInfo info);
        [DllImport(Library)] internal static extern int modelq_find_code_named(byte[] list, byte[] nameOrText, out CodeInfo info);
        [DllImport(Library)] internal static extern UIntPtr modelq_parameter_count(int group);
        [DllImport(Library)] internal static extern int modelq_parameter_at(int group, UIntPtr i, out ParameterInfo info);
        [DllImport(Library)] internal static extern int modelq_find_parameter_named(int group, byte[] nameOrIndex, out ParameterInfo info);
        [DllImport(Library)] internal static extern int modelq_format_value(int group, int index, long raw, int language, IntPtr scale, byte[] text, UIntPtr size, out UIntPtr length);
        [DllImport(Library)] internal static extern int modelq_format_code(byte[] list, long code, int language, byte[] text, UIntPtr size, out UIntPtr length);
        [DllImport(Library)] internal static extern int modelq_format_drive(int method, long value, byte[] text, UIntPtr size, out UIntPtr length);
        [DllImport(Library)] internal static extern int modelq_format_unit(int group, int index, int language, byte[] text, UIntPtr size, out UIntPtr length);
    }
}
