// The names, texts and units of the board's codes and parameters, from the
// client library's table and formatter through the C interface.
using System;
using System.Collections.Generic;

namespace ModelQ
{
    /// <summary>The code list of the object API that an enum of Names.cs stands for.</summary>
    [AttributeUsage(AttributeTargets.Enum)]
    public sealed class CodeListAttribute : Attribute
    {
        public CodeListAttribute(string name) { Name = name; }
        public string Name { get; private set; }
    }

    public enum Language
    {
        English = 0,
        /// <summary>The board's own texts.</summary>
        Japanese = 1,
    }

    public enum ParameterGroup
    {
        Config = 0,
        Control = 1,
    }

    /// <summary>One code of a code list.</summary>
    public struct CodeInfo
    {
        public int Code;
        /// <summary>Its constant name, the member of its enum.</summary>
        public string Name, Japanese, English;
    }

    /// <summary>One configuration parameter or control value.</summary>
    public sealed class BoardParameter
    {
        public int Index { get; internal set; }
        public string Name { get; internal set; }
        public string Japanese { get; internal set; }
        public string English { get; internal set; }
        /// <summary>The list of the codes it takes; "" for a number.</summary>
        public string CodeList { get; internal set; }
        public int Width { get; internal set; }
        public bool IsSigned { get; internal set; }
        public long Min { get; internal set; }
        public long Max { get; internal set; }
        public string RawUnit { get; internal set; }
        public string ShownUnit { get; internal set; }
        public double Scale { get; internal set; }
        public int Decimals { get; internal set; }
        public bool ZeroIsNoLimit { get; internal set; }
    }

    public static class Codes
    {
        /// <summary>The code list of an enum of Names.cs ("ModeCodeList" for Mode).</summary>
        public static string ListOf(Type codeEnum)
        {
            object[] a = codeEnum.GetCustomAttributes(typeof(CodeListAttribute), false);
            if (a.Length == 0) throw new ArgumentException(codeEnum.Name + " is no code list of the board", "codeEnum");
            return ((CodeListAttribute)a[0]).Name;
        }

        private static CodeInfo ToInfo(Native.CodeInfo c)
        {
            return new CodeInfo
            {
                Code = c.Code, Name = Native.String(c.Name), Japanese = Native.String(c.Japanese),
                English = Native.String(c.English),
            };
        }

        /// <summary>The names of every code list.</summary>
        public static string[] ListNames()
        {
            string[] names = new string[(int)Native.modelq_code_list_count()];
            for (int i = 0; i < names.Length; ++i) names[i] = Native.String(Native.modelq_code_list_name((UIntPtr)i));
            return names;
        }

        /// <summary>The codes of a list, ascending.</summary>
        public static CodeInfo[] Of(string list)
        {
            byte[] l = Native.Utf8(list);
            CodeInfo[] codes = new CodeInfo[(int)Native.modelq_code_count(l)];
            if (codes.Length == 0) throw new BoardArgumentException("no code list '" + list + "'");
            for (int i = 0; i < codes.Length; ++i)
            {
                Native.CodeInfo c;
                Errors.Check(Native.modelq_code_at(l, (UIntPtr)i, out c));
                codes[i] = ToInfo(c);
            }
            return codes;
        }

        public static CodeInfo Find(string list, int code)
        {
            Native.CodeInfo c;
            Errors.Check(Native.modelq_find_code(Native.Utf8(list), code, out c));
            return ToInfo(c);
        }

        /// <summary>By constant name (any case) or exact Japanese or English text.</summary>
        public static CodeInfo Find(string list, string nameOrText)
        {
            Native.CodeInfo c;
            Errors.Check(Native.modelq_find_code_named(Native.Utf8(list), Native.Utf8(nameOrText), out c));
            return ToInfo(c);
        }

        /// <summary>The row of a typed code (Mode.Control).</summary>
        public static CodeInfo Find(Enum code)
        {
            return Find(ListOf(code.GetType()), Convert.ToInt32(code));
        }

        /// <summary>A code's text: "Control mode"; "unknown code 9" for one its list does not have.</summary>
        public static string Text(string list, long code, Language language = Language.English)
        {
            byte[] l = Native.Utf8(list);
            return Native.Text((byte[] t, UIntPtr s, out UIntPtr n) => Native.modelq_format_code(l, code, (int)language, t, s, out n));
        }

        public static string Text(Enum code, Language language = Language.English)
        {
            return Text(ListOf(code.GetType()), Convert.ToInt64(code), language);
        }

        private static BoardParameter ToInfo(Native.ParameterInfo p)
        {
            return new BoardParameter
            {
                Index = p.Index, Name = Native.String(p.Name), Japanese = Native.String(p.Japanese),
                English = Native.String(p.English), CodeList = Native.String(p.CodeList), Width = p.Width,
                IsSigned = p.IsSigned != 0, Min = p.Min, Max = p.Max, RawUnit = Native.String(p.RawUnit),
                ShownUnit = Native.String(p.ShownUnit), Scale = p.Scale, Decimals = p.Decimals,
                ZeroIsNoLimit = p.ZeroIsNoLimit != 0,
            };
        }

        /// <summary>The parameters of a group, by index.</summary>
        public static BoardParameter[] Parameters(ParameterGroup group)
        {
            BoardParameter[] list = new BoardParameter[(int)Native.modelq_parameter_count((int)group)];
            for (int i = 0; i < list.Length; ++i)
            {
                Native.ParameterInfo p;
                Errors.Check(Native.modelq_parameter_at((int)group, (UIntPtr)i, out p));
                list[i] = ToInfo(p);
            }
            return list;
        }

        /// <summary>By constant name (any case) or index as text.</summary>
        public static BoardParameter Parameter(ParameterGroup group, string nameOrIndex)
        {
            Native.ParameterInfo p;
            Errors.Check(Native.modelq_find_parameter_named((int)group, Native.Utf8(nameOrIndex), out p));
            return ToInfo(p);
        }

        /// <summary>A raw value in its shown unit: "20.000 kHz", "Open loop", "no limit".</summary>
        public static string FormatValue(ConfigParameterIndex index, long raw, Language language = Language.English)
        {
            return FormatValue(ParameterGroup.Config, (int)index, raw, language);
        }

        public static string FormatValue(ControlParameterIndex index, long raw, Language language = Language.English)
        {
            return FormatValue(ParameterGroup.Control, (int)index, raw, language);
        }

        public static string FormatValue(ParameterGroup group, int index, long raw, Language language = Language.English)
        {
            return Native.Text((byte[] t, UIntPtr s, out UIntPtr n) =>
                Native.modelq_format_value((int)group, index, raw, (int)language, IntPtr.Zero, t, s, out n));
        }

        /// <summary>What a parameter's raw value counts and what it is shown in: "Hz, shown in kHz".</summary>
        public static string FormatUnit(ParameterGroup group, int index, Language language = Language.English)
        {
            return Native.Text((byte[] t, UIntPtr s, out UIntPtr n) =>
                Native.modelq_format_unit((int)group, index, (int)language, t, s, out n));
        }

        /// <summary>A motor output in the unit of a control method: "30.0 %".</summary>
        public static string FormatDrive(ControlMethod method, long value)
        {
            return Native.Text((byte[] t, UIntPtr s, out UIntPtr n) =>
                Native.modelq_format_drive((int)method, value, t, s, out n));
        }

        public static DriveRange DriveRangeOf(ControlMethod method)
        {
            Native.DriveRange r;
            Errors.Check(Native.modelq_drive_range_of((int)method, out r));
            return Board.ToRange(r);
        }
    }
}
