// The exceptions of the binding, one per kind of failure of the C interface.
using System;

namespace ModelQ
{
    /// <summary>Why a port failed.</summary>
    public enum PortReason
    {
        Missing = 0,
        Busy = 1,
        NoPermission = 2,
        NotATerminal = 3,
        HungUp = 4,
        TableReset = 5,
        Closed = 6,
        Other = 7,
    }

    /// <summary>Every failure of the library: the message is the client library's.</summary>
    public class ModelQException : Exception
    {
        public ModelQException(string message) : base(message) { }
    }

    /// <summary>The board answered with an error reply.</summary>
    public class BoardErrorException : ModelQException
    {
        public BoardErrorException(string message, ErrorCode code, Command request) : base(message)
        {
            Code = code;
            Request = request;
        }
        public ErrorCode Code { get; private set; }
        public Command Request { get; private set; }
    }

    /// <summary>No reply (or no sample) came within the time-out.</summary>
    public class BoardTimeoutException : ModelQException
    {
        public BoardTimeoutException(string message, Command request, int timeoutMs) : base(message)
        {
            Request = request;
            TimeoutMs = timeoutMs;
        }
        /// <summary>Command.None for a wait that sent nothing.</summary>
        public Command Request { get; private set; }
        public int TimeoutMs { get; private set; }
    }

    /// <summary>The port failed or cannot be used.</summary>
    public class PortException : ModelQException
    {
        public PortException(string message, PortReason reason, int code, int systemError) : base(message)
        {
            Reason = reason;
            Code = code;
            SystemError = systemError;
        }
        public PortReason Reason { get; private set; }
        /// <summary>The port access library's return code.</summary>
        public int Code { get; private set; }
        public int SystemError { get; private set; }
    }

    /// <summary>Bad input: nothing was sent.</summary>
    public class BoardArgumentException : ModelQException
    {
        public BoardArgumentException(string message) : base(message) { }
    }

    /// <summary>The wait was cancelled (a token, Board.Interrupt, the board closed).</summary>
    public class CancelledException : ModelQException
    {
        public CancelledException(string message) : base(message) { }
    }

    internal static class Errors
    {
        internal const int BoardError = 1, Timeout = 2, PortError = 3, ArgumentError = 4, Cancelled = 5;

        // Throws what the calling thread's last error says unless the status is success.
        internal static void Check(int status)
        {
            if (status == Native.Ok) return;
            Native.Error e;
            Native.modelq_last_error(out e);
            string message = Native.String(Native.modelq_last_message());
            switch (status)
            {
            case BoardError: throw new BoardErrorException(message, (ErrorCode)e.BoardCode, (Command)e.Request);
            case Timeout: throw new BoardTimeoutException(message, (Command)e.Request, e.TimeoutMs);
            case PortError: throw new PortException(message, (PortReason)e.PortReason, e.PortCode, e.SystemError);
            case ArgumentError: throw new BoardArgumentException(message);
            case Cancelled: throw new CancelledException(message);
            default: throw new ModelQException(message);
            }
        }
    }
}
